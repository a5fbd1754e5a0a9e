// The supervisor, the tray menu and quitting. The supervisor watches the
// station runtime, keeps the tray's do-not-disturb mark in step with web.conf
// and turns desktop events into notifications, tones and autostart changes.
// Quitting runs once, on a thread of its own, so the window stays responsive
// while the station disconnects its sessions.
#include "desktop/desktop_log.h"
#include "desktop/desktop_shell.h"
#include "desktop/notification_texts.h"
#include "xrn-runtime/base/atomic_file.h"
#include "xrn-runtime/config/web_config.h"

#include <chrono>
#include <thread>

namespace xrn {
namespace {

// The tray menu, a window close, a signal and a dead runtime all lead to request_quit, and flags
// on the shared Desktop tell the callers how far that has come. quit_requested ends the supervisor
// loop and makes repeated quits harmless, exiting lets the window and the event loop close at
// last, and runtime_failed forces exit status 1. runtime_mutex guards the runtime pointer and
// settings_mutex the settings. The loop runs one cycle, sleeps 100 ms and repeats until a cycle
// returns false.
constexpr const char* kTitle = "XRN Terminal";

void log_line(Desktop& d, const std::string& message) {
    if (!d.log_path.empty()) append_desktop_log(d.log_path, message);
}

}  // namespace

// Each character is looked at once, so the "&" of an inserted entity is not escaped again: "a<b&c"
// gives "a&lt;b&amp;c".
std::string notification_markup_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

void report_desktop_error(Desktop& d, const std::string& message) {
    log_line(d, message);
    if (d.shell) d.shell->message_box(kTitle, message);
}

// Tones rise by 100 Hz: a count of 3 asks for 760, 860 and 960 Hz, 320 ms each, and a count of 0
// is silent. A tone that fails falls back to the default beep; with no tone port nothing sounds.
void beep_alert(Desktop& d, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if (d.tones == nullptr || !d.tones->play_tone(760 + 100 * i, 320)) {
            if (d.tones) d.tones->default_beep();
        }
    }
}

// The order is system entry, then desktop.conf, then memory, so d.settings changes after both
// writes have worked. The lock spans the whole sequence, so two toggles cannot interleave.
std::expected<bool, std::string> toggle_autostart(Desktop& d, AutostartWanted wanted) {
    std::lock_guard lock(d.settings_mutex);
    const bool current = d.settings.autostart;
    if (wanted == AutostartWanted::query) return current;
    const bool want = wanted == AutostartWanted::on;
    if (want == current) return current;
    if (d.autostart == nullptr) return std::unexpected(std::string("Autostart is not available"));
    if (auto s = d.autostart->set(want, d.paths.config_path, d.paths.web_config_path); !s) {
        return std::unexpected(s.error());
    }
    DesktopSettings next = d.settings;
    next.autostart = want;
    auto w = write_desktop_conf(next, d.paths.data_dir + "/desktop.conf");
    if (!w) {
        // The settings were not saved, so the system entry is set back to match them; if that
        // fails too, the caller gets both errors.
        auto undo = d.autostart->set(current, d.paths.config_path, d.paths.web_config_path);
        if (!undo) return std::unexpected(w.error() + "; autostart rollback: " + undo.error());
        return std::unexpected(w.error());
    }
    d.settings = next;
    return want;
}

void handle_tray_menu(const std::shared_ptr<Desktop>& desktop, std::string_view id) {
    Desktop& d = *desktop;
    if (id == "open") {
        if (d.shell) d.shell->show_main_window();
    } else if (id == "quit") {
        request_quit(desktop);
    } else if (id == "data") {
        if (d.shell) {
            if (auto r = d.shell->open_folder(d.paths.data_dir); !r) report_desktop_error(d, r.error());
        }
    } else if (id == "help") {
        if (d.shell) d.shell->message_box(d.tr("desktop.help"), d.tr("desktop.help_text"));
    } else if (id == "dnd") {
        auto web = parse_web_config(d.paths.web_config_path);
        if (!web) {
            report_desktop_error(d, web.error());
            return;
        }
        // Any value other than "dnd" turns into "dnd", and "dnd" turns into "auto", so a third
        // mode is not restored on the way back.
        web->presence_mode = web->presence_mode == "dnd" ? "auto" : "dnd";
        if (auto s = save_file_atomically(d.paths.web_config_path, format_web_config(*web)); !s) {
            report_desktop_error(d, d.paths.web_config_path + ": " + s.error());
            return;
        }
        if (d.shell) d.shell->set_dnd_checked(web->presence_mode == "dnd");
    }
}

void request_quit(const std::shared_ptr<Desktop>& desktop, int exit_code) {
    // The first caller wins; a later call returns here and its exit code is dropped.
    if (desktop->quit_requested.exchange(true)) return;
    if (desktop->shell) desktop->shell->set_main_title(std::string(kTitle) + " — " + desktop->tr("desktop.closing"));
    std::thread([desktop, exit_code] {
        std::unique_ptr<RuntimeControl> runtime;
        {
            std::lock_guard lock(desktop->runtime_mutex);
            // Moving the pointer out lets join() run without the lock, and the supervisor then
            // finds no runtime and cannot take this stop for a failure.
            runtime = std::move(desktop->runtime);
        }
        if (runtime) {
            runtime->request_stop();
            if (auto j = runtime->join(); !j) log_line(*desktop, j.error());
        }
        // Set before exit_shell, since the close and signal handlers hold back until they see it.
        desktop->exiting = true;
        // If the operator quits while the failure box is open, that call's code is 0, but
        // runtime_failed still makes the status 1.
        if (desktop->shell) desktop->shell->exit_shell(desktop->runtime_failed ? 1 : exit_code);
    }).detach();
}

bool on_exit_requested(const std::shared_ptr<Desktop>& desktop) {
    if (desktop->exiting) return true;
    request_quit(desktop);
    return false;
}

bool on_main_window_close(const std::shared_ptr<Desktop>& desktop) {
    if (desktop->exiting) return true;
    if (desktop->quit_requested) return false;
    if (desktop->tray_present) {
        // Hiding is the shell's default for a prevented close with a tray.
        return false;
    }
    // A second close while the question is on screen does not open another one.
    if (desktop->quit_question_open.exchange(true)) return false;
    if (desktop->shell) {
        std::weak_ptr<Desktop> weak = desktop;
        desktop->shell->ask(kTitle, desktop->tr("desktop.no_tray"), desktop->tr("desktop.quit"),
                            desktop->tr("desktop.keep"), [weak](bool yes) {
                                auto d = weak.lock();
                                if (!d) return;
                                d->quit_question_open = false;
                                if (yes) request_quit(d);
                            });
    }
    return false;
}

bool desktop_supervisor_cycle(const std::shared_ptr<Desktop>& desktop,
                              Receiver<DesktopEvent>& events, std::uint64_t cycle) {
    Desktop& d = *desktop;
    if (d.quit_requested) return false;
    // With 100 ms between cycles this rereads web.conf about every two seconds, which also
    // corrects the mark after a click whose save failed. A file that cannot be parsed leaves the
    // mark as it is.
    if (cycle % 20 == 0 && d.dnd_registered && d.shell) {
        if (auto web = parse_web_config(d.paths.web_config_path)) d.shell->set_dnd_checked(web->presence_mode == "dnd");
    }
    bool failed = false;
    {
        std::lock_guard lock(d.runtime_mutex);
        failed = d.runtime && d.runtime->finished();
    }
    if (failed) {
        // The operator must see why the station ended before the process goes,
        // and the exit status must tell the session it was a failure.
        d.runtime_failed = true;
        const std::string text = d.tr("desktop.failed");
        log_line(d, text);
        if (d.shell) {
            d.shell->show_main_window();
            // GtkShell blocks this thread until the box is answered or its loop ends, so quitting
            // starts afterwards.
            d.shell->message_box_wait(kTitle, text);
        }
        request_quit(desktop, 1);
        return false;
    }
    // The cap keeps a burst from delaying the quit and failure checks: of 100 waiting events 64
    // are handled now and 36 in the next cycle.
    for (int i = 0; i < 64; ++i) {
        auto ev = events.try_recv();
        if (!ev) break;
        if (auto* n = std::get_if<DesktopNotificationEvent>(&*ev)) {
            if (d.shell) {
                // The summary is plain text to the notification server (an
                // entity there would show as typed); only the body is markup.
                const NotificationText text = notification_in_language(d.language, n->entry.title, n->entry.body);
                d.shell->notify(text.title, notification_markup_escape(text.body),
                                [log_path = d.log_path](const std::string& error) {
                                    if (!log_path.empty()) append_desktop_log(log_path, "Notification: " + error);
                                });
            }
            beep_alert(d, n->entry.sound);
        } else if (auto* t = std::get_if<DesktopTonesEvent>(&*ev)) {
            beep_alert(d, t->count);
        } else if (auto* a = std::get_if<DesktopAutostartEvent>(&*ev)) {
            (void)a->reply.try_send(toggle_autostart(d, a->wanted));
        }
    }
    return true;
}

void desktop_supervisor_loop(std::shared_ptr<Desktop> desktop, Receiver<DesktopEvent> events) {
    for (std::uint64_t cycle = 0;; ++cycle) {
        if (!desktop_supervisor_cycle(desktop, events, cycle)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace xrn
