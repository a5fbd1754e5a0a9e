// The GTK window shell: one GtkApplication (the single-instance guard), the
// main window with its web view, the tray, notifications and message boxes.
//
// Every ShellPort call may come from any thread; each is handed to the GTK
// main loop with g_main_context_invoke. Everything else here runs on the
// main thread.
#pragma once

#include "desktop/desktop_shell.h"

#include <functional>
#include <memory>
#include <string>

namespace xrn {

// The GApplication id: the single-instance name, the windows'
// _GTK_APPLICATION_ID, the notifications' "desktop-entry" hint, and the name
// of the installed launcher (org.corvanth.Station.desktop).
inline constexpr const char* kDesktopApplicationId = "org.corvanth.Station";

struct ShellSetup {
    // Runs once in the primary instance, inside the application's start-up;
    // an error text ends the program with the start-up error report.
    std::function<std::expected<void, std::string>()> setup;
};

class GtkShell;

struct MainWindowSpec {
    std::string origin;          // "http://127.0.0.1:PORT"
    std::string startup_script;  // injected at document start on `origin` only
    std::string webview_dir;     // the web view's data folder
    bool visible = true;
};

struct TraySpec {
    std::string open, dnd, data, help, quit;  // translated item texts
    bool dnd_checked = false;
};

struct GtkShellDeleter {
    void operator()(GtkShell* shell) const;
};
using GtkShellPtr = std::unique_ptr<GtkShell, GtkShellDeleter>;

GtkShellPtr make_gtk_shell(std::shared_ptr<Desktop> desktop);
ShellPort& gtk_shell_port(GtkShell& shell);
TonePort& gtk_shell_tones(GtkShell& shell);
// Builds the tray menu and shows the tray item whenever a tray host is on the
// session bus (now or later); the reason when there is none yet.
std::expected<void, std::string> gtk_shell_build_tray(GtkShell& shell, const TraySpec& spec);
void gtk_shell_build_window(GtkShell& shell, const MainWindowSpec& spec);
// Runs the application: the set-up on start-up, then the event loop.
// Gives the exit code: 1 when the set-up failed, else the code of the quit.
// A second instance hands over to the first and ends.
int gtk_shell_run(GtkShell& shell, const ShellSetup& setup, std::string& setup_error);
// A modal error box before or without the application; no-op without a display.
void gtk_show_error_box(const std::string& title, const std::string& message);

}  // namespace xrn
