// The desktop program's shared state and what its logic asks of the window
// shell, the station runtime and the sound output.
//
// The logic (supervisor, tray menu, quitting, autostart, set-up texts) works
// on `Desktop` through the small ports below, so it runs against recording
// fakes in tests and against GTK in the program. Port calls may come from any
// thread: the GTK implementation hands each one to the main loop.
#pragma once

#include "desktop/autostart.h"
#include "desktop/desktop_conf.h"
#include "desktop/desktop_paths.h"
#include "xrn-runtime/base/channel.h"
#include "xrn-runtime/station/desktop_event.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace xrn {

// The window shell: window, tray item, notifications, message boxes, URLs.
struct ShellPort {
    virtual ~ShellPort() = default;
    virtual void show_main_window() = 0;
    virtual void set_main_title(const std::string& title) = 0;
    virtual void set_dnd_checked(bool checked) = 0;
    // Ends the event loop; the process exits with `code`.
    virtual void exit_shell(int code) = 0;
    // A native notification, shown on the main loop. `title` is plain text;
    // `body` is already escaped for the notification markup. When showing
    // fails, `failed` gets the error text (on the main loop).
    virtual void notify(const std::string& title, const std::string& body,
                        std::function<void(const std::string& error)> failed) = 0;
    // An error or information box that does not wait.
    virtual void message_box(const std::string& title, const std::string& text) = 0;
    // The same, but returns only once the operator has closed it.
    virtual void message_box_wait(const std::string& title, const std::string& text) = 0;
    // A yes/no question that does not wait; `answer` runs on the main thread.
    virtual void ask(const std::string& title, const std::string& text, const std::string& yes,
                     const std::string& no, std::function<void(bool)> answer) = 0;
    virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
    // Opens a local folder with the default handler (the path becomes a file URI).
    virtual std::expected<void, std::string> open_folder(const std::string& path) = 0;
};

struct TonePort {
    virtual ~TonePort() = default;
    // Plays a sine tone and returns once it has played; false when no sound output answers.
    virtual bool play_tone(unsigned hz, unsigned ms) = 0;
    virtual void default_beep() = 0;
};

// The running station as the desktop sees it.
struct RuntimeControl {
    virtual ~RuntimeControl() = default;
    virtual bool finished() = 0;
    virtual void request_stop() = 0;
    virtual std::expected<void, std::string> join() = 0;
};

struct Desktop {
    DesktopPaths paths;
    std::function<std::string(std::string_view key)> tr;  // translation of a catalog key
    std::string language;  // code of the catalog `tr` reads ("en" when the configured one failed)
    std::string log_path;

    std::mutex runtime_mutex;
    std::unique_ptr<RuntimeControl> runtime;

    std::mutex settings_mutex;
    DesktopSettings settings;

    std::atomic<bool> quit_requested{false};
    std::atomic<bool> exiting{false};
    std::atomic<bool> tray_present{false};  // a tray host is there now; it may come later or go
    std::atomic<bool> quit_question_open{false};
    std::atomic<bool> dnd_registered{false};
    // The runtime ended on its own: however quitting begins then (the
    // supervisor, a signal while its box is open), the exit status is 1.
    std::atomic<bool> runtime_failed{false};

    ShellPort* shell = nullptr;
    TonePort* tones = nullptr;
    AutostartStore* autostart = nullptr;
};

// 32 random bytes as 64 lower-case hexadecimal digits.
std::expected<std::string, std::string> draw_api_token();

// The page's start-up script with the origin and token filled in as JSON strings.
std::string desktop_startup_script(std::string_view origin, std::string_view token);

// Whether the web view may go to `url`; refused http(s) URLs go to the browser.
bool allow_navigation(Desktop& desktop, std::string_view origin, std::string_view url);
void on_new_window(Desktop& desktop, std::string_view url);
// scheme://host[:port] of an absolute http(s) URL, lower-cased; empty when unparsable.
std::string url_origin(std::string_view url);

// `&`, `<` and `>` as entities: texts from the air must not become markup.
std::string notification_markup_escape(std::string_view text);

void beep_alert(Desktop& desktop, unsigned count);
std::expected<bool, std::string> toggle_autostart(Desktop& desktop, AutostartWanted wanted);
// The tray menu's handler; "quit" needs the shared owner for `request_quit`.
void handle_tray_menu(const std::shared_ptr<Desktop>& desktop, std::string_view id);
void report_desktop_error(Desktop& desktop, const std::string& message);

// Only the first call acts; the station is stopped on a thread of its own and
// the shell then exits with `exit_code`.
void request_quit(const std::shared_ptr<Desktop>& desktop, int exit_code = 0);

// Hooks of the window shell. Each returns true when the default action
// (closing the window, ending the event loop) may proceed.
bool on_exit_requested(const std::shared_ptr<Desktop>& desktop);
bool on_main_window_close(const std::shared_ptr<Desktop>& desktop);

// One supervisor pass; false once the supervisor is to end. `cycle` is the
// counter of the loop (0 on the first pass).
bool desktop_supervisor_cycle(const std::shared_ptr<Desktop>& desktop,
                              Receiver<DesktopEvent>& events, std::uint64_t cycle);
// The supervisor thread's body: a pass every 100 ms until it ends.
void desktop_supervisor_loop(std::shared_ptr<Desktop> desktop, Receiver<DesktopEvent> events);

}  // namespace xrn
