// corvanth_station_desktop: reads the command line, finds the profile, loads
// the settings and the texts, then hands over to the window shell, whose
// set-up starts the station runtime and opens the window on the loopback UI.
#include "desktop/desktop_args.h"
#include "desktop/desktop_conf.h"
#include "desktop/desktop_log.h"
#include "desktop/desktop_paths.h"
#include "desktop/desktop_shell.h"
#include "desktop/shell/gtk_shell.h"
#include "web/web_assets.h"
#include "xrn-runtime/config/i18n.h"
#include "xrn-runtime/config/station_config.h"
#include "xrn-runtime/config/web_config.h"
#include "xrn-runtime/runtime/desktop_runtime.h"

#include <signal.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

namespace xrn {
namespace {

// A start that ends in the error report, or a bad argument: scripts and
// session managers must not read it as success. "--help" and a normal end
// give 0.
constexpr int kStartupFailed = 1;

// The station runtime as the desktop's logic sees it.
class StationRuntimeControl final : public RuntimeControl {
public:
    // Takes over a runtime that is already running; the object starts nothing itself. Whoever
    // destroys it should have called request_stop() and then join(), as desktop_main does after a
    // failed set-up.
    explicit StationRuntimeControl(DesktopRuntime rt) : rt_(std::move(rt)) {}
    ~StationRuntimeControl() override = default;
    bool finished() override { return runtime_thread_finished(rt_); }
    void request_stop() override { request_runtime_stop(rt_); }
    std::expected<void, std::string> join() override { return join_station_runtime(rt_); }
    const DesktopRuntime& runtime() const { return rt_; }

private:
    DesktopRuntime rt_;
};

// Gives the text before the last slash: "/a/b.log" gives "/a" and "b.log" gives ".". A file
// directly under the root gives an empty text, which still joins correctly with "/station.conf".
std::string dir_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Reports a failed start in up to three places: the log, stderr and an error box. `log_path` is
// empty while the profile folder is not known yet; then nothing is logged and the title stays
// untranslated.
void show_startup_error(const std::optional<std::string>& log_path, const std::string& message) {
    std::string title = "XRN Terminal";
    if (log_path) {
        std::error_code ec;
        // The error code is dropped on purpose of the flow: a folder that can't be made must not
        // keep the message from stderr and the box.
        std::filesystem::create_directories(dir_of(*log_path), ec);
        append_desktop_log(*log_path, message);
        const std::string conf_path = dir_of(*log_path) + "/station.conf";
        // The configuration or the texts may be the very thing that failed, so both are loaded
        // anew here and the plain title stays if either can't be.
        if (auto conf = load_station_config(conf_path)) {
            if (auto cat = load_language_catalog(conf->language, conf_path)) {
                title = "XRN Terminal — " + translate(**cat, "desktop.startup_error");
            }
        }
    }
    // Written before the box, which is modal and does nothing without a display; stderr then still
    // carries the message.
    std::cerr << "XRN Terminal: " << message << '\n';
    gtk_show_error_box(title, message);
}

// Runs inside gtk_shell_run, on start-up of the primary instance. An error may be returned after
// the runtime has started; desktop_main then takes the runtime out of `desktop` and stops it. The
// supervisor thread is started last, so no error return leaves one running.
std::expected<void, std::string> setup_desktop(const std::shared_ptr<Desktop>& desktop, GtkShell& shell,
                                               std::thread& supervisor) {
    Desktop& d = *desktop;
    std::error_code ec;
    std::filesystem::create_directories(d.paths.data_dir, ec);
    // A folder that already exists sets no error, so this ends the start only when the folder
    // can't be made or looked up.
    if (ec) return std::unexpected(d.paths.data_dir + ": " + ec.message());

    // The channel is made before the runtime, which needs the sending end at its start; the
    // receiving end waits here until the supervisor takes it over.
    auto [events_tx, events_rx] = make_channel<DesktopEvent>(kDesktopEventCapacity);
    auto token = draw_api_token();
    if (!token) return std::unexpected(token.error());

    RuntimeStartOptions options;
    options.config_path = d.paths.config_path;
    options.web_config_path = d.paths.web_config_path;
    // The same token goes into the window's start-up script below. Both must come from this one
    // draw, or the page and the runtime would hold different tokens.
    options.api_token = *token;
    options.web_config_given = true;
    options.static_assets = web_static_assets();
    auto rt = start_station_runtime(std::move(options), std::move(events_tx));
    if (!rt) return std::unexpected(rt.error());
    // Must be read before `*rt` is moved into the StationRuntimeControl below.
    const std::string origin = "http://" + runtime_local_address_text(*rt);
    {
        // Stored as soon as it runs, ahead of the steps that can still fail, so that the clean-up
        // in desktop_main finds it.
        std::lock_guard lock(d.runtime_mutex);
        d.runtime = std::make_unique<StationRuntimeControl>(std::move(*rt));
    }
    {
        // The settings are written back on each start, so a desktop.conf missing before exists
        // from here on. A profile that can't be written ends the start here, with the file named
        // in the error.
        std::lock_guard lock(d.settings_mutex);
        if (auto w = write_desktop_conf(d.settings, d.paths.data_dir + "/desktop.conf"); !w) {
            return std::unexpected(w.error());
        }
    }
    // Needed here for the presence mode alone, which decides whether the tray's "dnd" item starts
    // ticked.
    auto web = parse_web_config(d.paths.web_config_path);
    if (!web) return std::unexpected(web.error());

    TraySpec tray{d.tr("desktop.open"), d.tr("desktop.dnd"), d.tr("desktop.data"), d.tr("desktop.help"),
                  d.tr("desktop.quit"), web->presence_mode == "dnd"};
    if (auto t = gtk_shell_build_tray(shell, tray); !t) {
        // Matched by its text, so the wording must stay the same as in gtk_shell_build_tray. This
        // error ends the start; any other, such as no tray host on the bus yet, is logged and the
        // program goes on without a tray.
        if (t.error() == "Application icon missing") return std::unexpected(t.error());
        append_desktop_log(d.log_path, "Tray: " + t.error());
        d.tray_present = false;
    } else {
        d.tray_present = true;
    }

    MainWindowSpec window;
    window.origin = origin;
    window.startup_script = desktop_startup_script(origin, *token);
    window.webview_dir = d.paths.data_dir + "/webview";
    // Hidden only when asked for and when a tray item can bring the window back. With --minimized
    // but no tray, it opens visibly, as it would otherwise be out of the user's reach.
    window.visible = !(d.paths.minimized && d.tray_present);
    gtk_shell_build_window(shell, window);
    append_desktop_log(d.log_path, "Desktop backend ready (loopback only)");

    // The thread gets its own shared_ptr to the Desktop and the only receiving end; the caller
    // owns the thread object and joins it.
    supervisor = std::thread(desktop_supervisor_loop, desktop, std::move(events_rx));
    return {};
}

int desktop_main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Skips the program name. With argc at 0 the range is empty instead of starting past its end.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = parse_desktop_args(args);
    if (!parsed) {
        show_startup_error(std::nullopt, parsed.error());
        return kStartupFailed;
    }
    // Keeps two results apart for the profile choice: nullopt for a file that doesn't load, and
    // the chat id, which may be empty, for one that does.
    const StationConfigProbe probe = [](const std::string& path) -> std::optional<std::string> {
        auto conf = load_station_config(path);
        if (!conf) return std::nullopt;
        return conf->telegram_chat_id;
    };
    // This may also migrate an old profile, stamped with the time passed in. No log path exists
    // until it succeeds, hence the nullopt in the report below.
    auto resolved = resolve_desktop_paths(*parsed, desktop_environment_from_process(), probe,
                                          static_cast<std::int64_t>(std::time(nullptr)));
    if (!resolved) {
        show_startup_error(std::nullopt, resolved.error());
        return kStartupFailed;
    }
    // Ends before any window shell or runtime is made.
    if (std::holds_alternative<HelpRequested>(*resolved)) {
        std::fputs(std::string(kDesktopUsage).c_str(), stdout);
        return 0;
    }
    auto desktop = std::make_shared<Desktop>();
    desktop->paths = std::get<DesktopPaths>(*resolved);
    desktop->log_path = desktop->paths.data_dir + "/desktop.log";

    auto config = load_station_config_or_default(desktop->paths.config_path);
    if (!config) {
        show_startup_error(desktop->log_path, config.error());
        return kStartupFailed;
    }
    desktop->language = config->language;
    auto catalog = load_language_catalog(config->language, desktop->paths.config_path);
    if (!catalog) {
        // The language is changed along with the catalog, so that it names the texts really in
        // use. Only a failure of the English texts too ends the start.
        desktop->language = "en";
        catalog = load_language_catalog("en", desktop->paths.config_path);
    }
    if (!catalog) {
        show_startup_error(desktop->log_path, catalog.error());
        return kStartupFailed;
    }
    SharedCatalog texts = *catalog;
    // The capture holds a share of the catalog, so the texts live as long as `tr` does. It must be
    // set before the shell runs, because setup_desktop translates the tray items with it.
    desktop->tr = [texts](std::string_view key) { return translate(*texts, key); };
    auto settings = read_desktop_conf(desktop->paths.data_dir + "/desktop.conf");
    if (!settings) {
        show_startup_error(desktop->log_path, settings.error());
        return kStartupFailed;
    }
    desktop->settings = *settings;

    auto shell = make_gtk_shell(desktop);
    XdgAutostartStore autostart;
    // Plain pointers into the shell, which was itself given a share of the Desktop; they own
    // nothing and are cleared at the end.
    desktop->shell = &gtk_shell_port(*shell);
    desktop->tones = &gtk_shell_tones(*shell);
    desktop->autostart = &autostart;

    // Lives outside the set-up so that it can be joined after the event loop. It stays without a
    // thread when the set-up fails or never runs, as in a second instance.
    std::thread supervisor;
    ShellSetup setup{[&] { return setup_desktop(desktop, *shell, supervisor); }};
    std::string setup_error;
    const int code = gtk_shell_run(*shell, setup, setup_error);
    if (!setup_error.empty()) {
        std::unique_ptr<RuntimeControl> runtime;
        {
            // The runtime is moved out under the lock but stopped after it is released, so the
            // join doesn't hold up others that want the mutex.
            std::lock_guard lock(desktop->runtime_mutex);
            runtime = std::move(desktop->runtime);
        }
        if (runtime) {
            runtime->request_stop();
            (void)runtime->join();
        }
        show_startup_error(desktop->log_path, setup_error);
    }
    desktop->quit_requested = true;
    // Joined before the ports are cleared, since the supervisor shares this Desktop.
    if (supervisor.joinable()) supervisor.join();
    // The shell may still hold ports that point into it.
    desktop->shell = nullptr;
    desktop->tones = nullptr;
    return code;
}

}  // namespace
}  // namespace xrn

int main(int argc, char** argv) { return xrn::desktop_main(argc, argv); }
