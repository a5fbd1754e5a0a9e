// GTK 3 and WebKitGTK 4.1 window shell. The logic of the desktop (what a
// close or a tray click means) lives in desktop_supervisor.cpp; this file only
// turns GTK signals into those calls and the ShellPort calls into GTK work on
// the main loop.
#include "desktop/shell/gtk_shell.h"

#include "desktop/desktop_log.h"
#include "desktop/program_icon.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <glib-unix.h>
#include <pulse/simple.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace xrn {
namespace {

// Runs the GTK application loop and hangs the window, the web view, the tray and the dialogs on
// it. run() creates the application, whose startup signal calls the setup callback; the window and
// the tray need that application or its loop, so they are built from there. Calls from the
// supervisor and the quit thread reach the widgets as tasks posted by on_main, while GTK signals
// go the other way into the supervisor's functions. exit_shell stores the status and ends the
// loop, after which run() releases callers still waiting for a box. The free functions at the end
// are the way in for code that sees GtkShell only as an opaque type.
constexpr const char* kTrayWatcherName = "org.kde.StatusNotifierWatcher";

}  // namespace

// Posted tasks and signal handlers carry a plain pointer to this object, so it must outlive the
// loop and any task still queued. Widget pointers are used on the main loop without a lock; waits_
// and loop_ended_ are shared with other threads and need waits_mutex_.
class GtkShell final : public ShellPort, public TonePort {
public:
    explicit GtkShell(std::shared_ptr<Desktop> desktop) : desktop_(std::move(desktop)) {}
    ~GtkShell() override = default;

    // Covers three states of the window: hidden in the tray, minimised, or behind other windows.
    // The null test runs inside the task, so a call made before the window exists does nothing.
    void show_main_window() override {
        on_main([this] {
            if (window_ == nullptr) return;
            gtk_widget_show_all(window_);
            gtk_window_deiconify(GTK_WINDOW(window_));
            gtk_window_present(GTK_WINDOW(window_));
        });
    }
    void set_main_title(const std::string& title) override {
        on_main([this, title] {
            if (window_ != nullptr) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
        });
    }
    void set_dnd_checked(bool checked) override {
        on_main([this, checked] {
            tray_spec_.dnd_checked = checked;  // a menu made later starts so
            if (dnd_item_ == nullptr) return;
            // Setting the mark must never count as the operator's click.
            g_signal_handler_block(dnd_item_, dnd_handler_);
            // A change of state emits "toggled", whose handler flips presence_mode in web.conf.
            // Unblocked, a sync from the file would write the opposite value back to it.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(dnd_item_), checked);
            g_signal_handler_unblock(dnd_item_, dnd_handler_);
        });
    }
    // The code is stored in the same task that ends the loop, because run() reads it once the loop
    // has returned.
    void exit_shell(int code) override {
        on_main([this, code] {
            exit_code_ = code;
            if (app_ != nullptr) g_application_quit(G_APPLICATION(app_));
        });
    }
    // Returns before the notification is shown when called off the main loop. A failure is
    // reported through the callback on the main loop, not on the caller's thread.
    void notify(const std::string& title, const std::string& body,
                std::function<void(const std::string&)> failed) override {
        // libnotify is not thread-safe: it runs on the main loop like GTK.
        on_main([title, body, failed = std::move(failed)] {
            // Initialised on first use; after a failure the next notification tries again.
            if (!notify_is_initted() && !notify_init("XRN Terminal")) {
                failed("notification service unavailable");
                return;
            }
            NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), "dialog-information");
            // Notification settings find the launcher by this name.
            notify_notification_set_hint_string(n, "desktop-entry", kDesktopApplicationId);
            GError* err = nullptr;
            const bool ok = notify_notification_show(n, &err);
            // Drops this side's reference whether or not the show worked; err is separate and is
            // still readable below.
            g_object_unref(n);
            if (!ok) {
                failed(err ? err->message : "notification failed");
                if (err) g_error_free(err);
            }
        });
    }
    // Does not wait for the answer; message_box_wait is the blocking form.
    void message_box(const std::string& title, const std::string& text) override {
        on_main([this, title, text] { open_box(title, text, nullptr); });
    }
    // Must be called from a thread other than the main loop's: there the wait would stop the very
    // loop that has to deliver the answer.
    void message_box_wait(const std::string& title, const std::string& text) override {
        struct Wait {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        };
        // Shared because the dialog and waits_ hold the release function after this call has
        // returned.
        auto wait = std::make_shared<Wait>();
        // May run twice, once for the answer and once when the loop ends; setting done again
        // changes nothing.
        auto release = [wait] {
            std::lock_guard l(wait->m);
            wait->done = true;
            wait->cv.notify_all();
        };
        {
            // Once the event loop has ended no box can be answered: the
            // caller must not wait for one (a signal may end the loop while
            // the box is open).
            std::lock_guard l(waits_mutex_);
            // The test and the push share one lock with the end of run(). A caller therefore
            // either sees the ended loop here or is in the list that run() releases, with no gap
            // between.
            if (loop_ended_) return;
            waits_.push_back(release);
        }
        on_main([this, title, text, release] { open_box(title, text, release); });
        std::unique_lock l(wait->m);
        // The predicate covers an answer that arrives before the wait begins, and spurious
        // wake-ups.
        wait->cv.wait(l, [&] { return wait->done; });
    }
    // The answer arrives on the main loop. Closing the dialog without a button gives a response
    // other than ACCEPT and so counts as no.
    void ask(const std::string& title, const std::string& text, const std::string& yes,
             const std::string& no, std::function<void(bool)> answer) override {
        on_main([this, title, text, yes, no, answer = std::move(answer)]() mutable {
            // The text is passed through "%s", so a percent sign in a translation is shown and not
            // read as a format.
            GtkWidget* dialog = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr,
                                                       GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                                       GTK_BUTTONS_NONE, "%s", text.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
            gtk_dialog_add_button(GTK_DIALOG(dialog), no.c_str(), GTK_RESPONSE_CANCEL);
            gtk_dialog_add_button(GTK_DIALOG(dialog), yes.c_str(), GTK_RESPONSE_ACCEPT);
            // The signal connection owns this copy and deletes it when the dialog goes, also when
            // the dialog is destroyed together with its parent and was not answered.
            auto* cb = new std::function<void(bool)>(std::move(answer));
            g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                                      auto* f = static_cast<std::function<void(bool)>*>(data);
                                      (*f)(response == GTK_RESPONSE_ACCEPT);
                                      gtk_widget_destroy(GTK_WIDGET(d));
                                  }),
                                  cb, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
                                  GConnectFlags(0));
            gtk_widget_show_all(dialog);
        });
    }
    // Runs on the caller's thread, unlike the window calls, because its result has to be returned.
    std::expected<void, std::string> open_uri(const std::string& uri) override {
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
            std::string text = err ? err->message : "cannot open";
            if (err) g_error_free(err);
            return std::unexpected(text);
        }
        return {};
    }

    std::expected<void, std::string> open_folder(const std::string& path) override {
        // A "%", "#" or space in the path must reach the handler as part of the name.
        GError* err = nullptr;
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
        if (uri == nullptr) {
            std::string text = err ? err->message : "invalid folder path";
            if (err) g_error_free(err);
            return std::unexpected(path + ": " + text);
        }
        auto opened = open_uri(uri);
        g_free(uri);
        return opened;
    }

    // Holds the calling thread until the tone has been played, so several calls in a row sound one
    // after another. False means that no sound server took the tone, and beep_alert then falls
    // back to default_beep.
    bool play_tone(unsigned hz, unsigned ms) override {
        static const pa_sample_spec spec = {PA_SAMPLE_S16LE, 44100, 1};
        int err = 0;
        pa_simple* s = pa_simple_new(nullptr, "XRN Terminal", PA_STREAM_PLAYBACK, nullptr, "alert", &spec,
                                     nullptr, nullptr, &err);
        if (s == nullptr) return false;
        // At 44100 samples a second, 320 ms gives 44100 * 320 / 1000 = 14112 samples.
        const std::size_t n = static_cast<std::size_t>(spec.rate) * ms / 1000;
        std::vector<std::int16_t> samples(n);
        for (std::size_t i = 0; i < n; ++i) {
            // A short fade at both ends keeps the tone from clicking.
            const double fade = std::min({1.0, static_cast<double>(i) / 441.0, static_cast<double>(n - i) / 441.0});
            // The peak of 12000 stays well inside the 16-bit limit of 32767, so the cast cannot
            // overflow.
            samples[i] = static_cast<std::int16_t>(12000.0 * fade * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / spec.rate));
        }
        // Without the drain, freeing the stream could cut off sound that is still buffered.
        const bool ok = pa_simple_write(s, samples.data(), samples.size() * sizeof(std::int16_t), &err) == 0 &&
                        pa_simple_drain(s, &err) == 0;
        pa_simple_free(s);
        return ok;
    }
    void default_beep() override {
        on_main([] {
            if (GdkDisplay* d = gdk_display_get_default()) gdk_display_beep(d);
        });
    }

    // The two errors differ in effect. A missing icon leaves no tray at all, while a missing tray
    // host leaves the watch running, so the item still appears once a host does.
    std::expected<void, std::string> build_tray(const TraySpec& spec) {
        const std::string icon_dir = icon_folder();
        if (!g_file_test((icon_dir + "/corvanth-station.png").c_str(), G_FILE_TEST_EXISTS)) {
            return std::unexpected(std::string("Application icon missing"));
        }
        // Kept as members because show_tray_item may run much later, from the watch callback.
        tray_spec_ = spec;
        icon_dir_ = icon_dir;
        // Lets the supervisor's sync start before any menu exists; set_dnd_checked then just
        // stores the state for the menu to come.
        desktop_->dnd_registered = true;
        // A panel that starts after the program (autostart at log-in) or
        // restarts brings its watcher later: the item registers whenever
        // one appears, and the close rule follows whether one is there.
        tray_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kTrayWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_tray_host_appeared, on_tray_host_vanished, this, nullptr);
        // Asked directly because the watch answers through the main loop, after this function has
        // returned.
        if (!tray_host_present()) return std::unexpected(std::string("no StatusNotifierWatcher on the session bus"));
        show_tray_item();
        return {};
    }

    // The menu and the indicator, made for each tray host that appears.
    void show_tray_item() {
        // From here on a window close hides the window instead of asking whether to quit.
        desktop_->tray_present = true;
        // build_tray and the first watch callback can both get here; the second call finds the
        // indicator and leaves it alone.
        if (indicator_ != nullptr) return;
        GtkWidget* menu = gtk_menu_new();
        auto add_item = [&](const std::string& text, const char* id) {
            GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
            // The item owns the copied id and frees it with itself. One handler serves all these
            // items and reads the id back to tell them apart.
            g_object_set_data_full(G_OBJECT(item), "xrn-id", g_strdup(id), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
                                 auto* shell = static_cast<GtkShell*>(self);
                                 handle_tray_menu(shell->desktop_, static_cast<const char*>(g_object_get_data(G_OBJECT(it), "xrn-id")));
                             }),
                             this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
            return item;
        };
        GtkWidget* open = add_item(tray_spec_.open, "open");
        dnd_item_ = gtk_check_menu_item_new_with_label(tray_spec_.dnd.c_str());
        // The mark is set before the handler is connected, so the starting state does not count as
        // a click.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(dnd_item_), tray_spec_.dnd_checked);
        dnd_handler_ = g_signal_connect(dnd_item_, "toggled", G_CALLBACK(+[](GtkCheckMenuItem*, gpointer self) {
                                            auto* shell = static_cast<GtkShell*>(self);
                                            handle_tray_menu(shell->desktop_, "dnd");
                                        }),
                                        this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), dnd_item_);
        add_item(tray_spec_.data, "data");
        add_item(tray_spec_.help, "help");
        add_item(tray_spec_.quit, "quit");
        gtk_widget_show_all(menu);
        // Takes a reference of our own, so the menu stays valid in drop_tray_item after the
        // indicator has let go of it.
        menu_ = GTK_WIDGET(g_object_ref_sink(menu));

        // The icon is given by name without a suffix and looked up in icon_dir_, where build_tray
        // has found the PNG.
        indicator_ = app_indicator_new_with_path("station", "corvanth-station",
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
        app_indicator_set_title(indicator_, "XRN Terminal");
        app_indicator_set_menu(indicator_, GTK_MENU(menu_));
        // The indicator's secondary activation stands for the double click.
        app_indicator_set_secondary_activate_target(indicator_, open);
        // A new indicator is passive and not displayed, so it is activated last, when title and
        // menu are in place.
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }

    // Without a host the indicator would fall back to an old-style tray
    // icon (which crashes in the library when the host goes); it is dropped
    // instead and made anew when a host comes back.
    void drop_tray_item() {
        // With no tray a hidden window could not be called back from it, so a close asks the
        // operator again.
        desktop_->tray_present = false;
        if (indicator_ == nullptr) return;
        // The indicator goes first, while the menu it refers to is still alive.
        g_object_unref(indicator_);
        indicator_ = nullptr;
        // The check item dies with the menu; a null pointer makes set_dnd_checked store the state
        // without touching the dead widget.
        dnd_item_ = nullptr;
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
        menu_ = nullptr;
    }

    static void on_tray_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        // Tested before show_tray_item sets the flag, so a host that build_tray had already found
        // is not logged as new.
        if (!shell->desktop_->tray_present) append_desktop_log(shell->desktop_->log_path, "Tray: host appeared");
        shell->show_tray_item();
    }

    static void on_tray_host_vanished(GDBusConnection*, const gchar*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        // The watch also reports "vanished" at the start when nobody owns the name; the flag is
        // false then and nothing is logged.
        if (shell->desktop_->tray_present) append_desktop_log(shell->desktop_->log_path, "Tray: host gone");
        shell->drop_tray_item();
    }

    // Needs app_, so it must be called after run() has created the application. origin_ is set
    // first because the navigation and download handlers compare against it.
    void build_window(const MainWindowSpec& spec) {
        origin_ = spec.origin;
        GtkWidget* win = gtk_application_window_new(app_);
        window_ = win;
        gtk_widget_set_name(win, "main");
        gtk_window_set_role(GTK_WINDOW(win), "main");
        gtk_window_set_title(GTK_WINDOW(win), "XRN Terminal");
        gtk_window_set_default_size(GTK_WINDOW(win), 1280, 850);
        GdkGeometry hints{};
        hints.min_width = 800;
        hints.min_height = 600;
        gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
        const std::string icon = icon_folder() + "/corvanth-station.png";
        // A missing icon file is ignored here: the window then has no icon of its own, but the
        // program still starts.
        gtk_window_set_icon_from_file(GTK_WINDOW(win), icon.c_str(), nullptr);

        // Cookies, storage and cache go under webview_dir, so the page's data is kept apart from
        // other WebKit programs and survives a restart.
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", spec.webview_dir.c_str(), "base-cache-directory",
            (spec.webview_dir + "/cache").c_str(), nullptr);
        WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
        // The context holds its own reference to the manager. The same pattern follows for the
        // content manager and the context, once the view has them.
        g_object_unref(data);
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // WebKit's URL patterns match the host without its port, so the list
        // names the loopback host and the script itself checks the exact origin.
        const std::string allow = loopback_pattern(spec.origin);
        const gchar* allow_list[] = {allow.c_str(), nullptr};
        // Injected into the top frame before the page's own scripts run, so they can rely on what
        // it sets up; embedded frames do not get it.
        WebKitUserScript* script = webkit_user_script_new(
            spec.startup_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        // Both properties can be set only while the view is being constructed, hence g_object_new
        // with the two together.
        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "user-content-manager", content, nullptr));
        g_object_unref(content);
        // Only the presence of the variable counts; an empty value or "0" turns the output on as
        // well.
        if (g_getenv("XRN_WEBVIEW_CONSOLE") != nullptr) {
            // Page console lines on standard output, for diagnosing the UI.
            webkit_settings_set_enable_write_console_messages_to_stdout(
                webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
        }
        g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
        g_object_unref(context);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "create", G_CALLBACK(on_create), this);
        g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), this);
        gtk_container_add(GTK_CONTAINER(win), view);
        g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), this);
        // Loaded after the handlers are connected, so the first navigation passes through
        // on_decide_policy too.
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (spec.origin + "/").c_str());
        gtk_widget_realize(win);
        // On a hidden start the page loads and runs while the window itself stays unseen until
        // show_main_window.
        if (spec.visible) {
            gtk_widget_show_all(win);
        } else {
            gtk_widget_show_all(view);
        }
    }

    // Blocks until the loop ends. The setup callback and the error string are borrowed by pointer
    // and must live that long.
    int run(const ShellSetup& setup, std::string& setup_error) {
        setup_ = &setup;
        setup_error_ = &setup_error;
        app_ = gtk_application_new(kDesktopApplicationId, G_APPLICATION_DEFAULT_FLAGS);
        g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
        g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
        std::vector<guint> signal_sources;
        // GLib delivers these signals from the main loop and not in signal context, so the handler
        // may lock, allocate and start threads.
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            signal_sources.push_back(g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
                auto* shell = static_cast<GtkShell*>(self);
                // The first signal starts the quit thread and gets false, so the loop goes on
                // while sessions are disconnected. One that arrives after exiting is set ends the
                // loop directly.
                if (on_exit_requested(shell->desktop_) && shell->app_) g_application_quit(G_APPLICATION(shell->app_));
                return G_SOURCE_CONTINUE;
            }, this));
        }
        // A fixed argument list keeps the program's real command line away from GApplication's own
        // option parsing.
        char prog[] = "corvanth_station_desktop";
        char* argv[] = {prog, nullptr};
        // When another instance already owns the application id, this call activates that one and
        // returns without running startup here.
        const int rc = g_application_run(G_APPLICATION(app_), 1, argv);
        // What follows (the start-up error box, the stop of a runtime) has
        // signal handling of its own or none; these would act on a shell
        // that is gone.
        for (guint id : signal_sources) g_source_remove(id);
        if (tray_watch_ != 0) g_bus_unwatch_name(tray_watch_);
        tray_watch_ = 0;
        {
            std::lock_guard l(waits_mutex_);
            loop_ended_ = true;
            // Each release takes its own wait mutex under waits_mutex_. message_box_wait lets go
            // of waits_mutex_ before it waits, so the two locks cannot block each other.
            for (auto& release : waits_) release();
            waits_.clear();
        }
        g_object_unref(app_);
        app_ = nullptr;
        // A setup error wins, then a non-zero code from GLib, then the code from exit_shell. A
        // failed runtime, for instance, has rc 0 and exit_code_ 1 and gives 1.
        if (!setup_error.empty()) return 1;
        return rc != 0 ? rc : exit_code_;
    }

private:
    // Runs the function on the thread of the main loop: at once when called there, otherwise
    // queued. Callers therefore cannot rely on the work being done when this returns. Tasks share
    // one priority, so those queued by one thread keep their order. The heap copy is deleted by
    // the notifier after its single run.
    template <class F>
    static void on_main(F&& f) {
        auto* task = new std::function<void()>(std::forward<F>(f));
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT,
                                   +[](gpointer data) -> gboolean {
                                       (*static_cast<std::function<void()>*>(data))();
                                       return G_SOURCE_REMOVE;
                                   },
                                   task, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // Shows the box without blocking the loop. closed may be empty, as message_box passes it,
    // which is why it is tested before the call.
    void open_box(const std::string& title, const std::string& text, std::function<void()> closed) {
        // A window hidden in the tray is not used as parent; the box then stands on its own.
        GtkWidget* dialog = gtk_message_dialog_new(window_ && gtk_widget_get_visible(window_) ? GTK_WINDOW(window_) : nullptr,
                                                   GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                                   GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        auto* cb = new std::function<void()>(std::move(closed));
        g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                                  auto* f = static_cast<std::function<void()>*>(data);
                                  if (*f) (*f)();
                                  gtk_widget_destroy(GTK_WIDGET(d));
                              }),
                              cb, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                              GConnectFlags(0));
        gtk_widget_show_all(dialog);
    }

    static std::string loopback_pattern(const std::string& origin) {
        const auto scheme_end = origin.find("://");
        std::string host = origin.substr(scheme_end + 3);
        const auto colon = host.rfind(':');
        // A host in brackets is an IPv6 address such as "[::1]", whose last colon may belong to
        // the address, so it is not cut.
        if (colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
        return origin.substr(0, scheme_end + 3) + host + "/*";
    }

    // The folder of the program's icon file (build tree or installed theme);
    // "." when there is none, which the tray then reports as missing.
    static std::string icon_folder() {
        const std::string icon = find_program_icon().value_or(std::string());
        const auto slash = icon.rfind('/');
        return slash == std::string::npos ? std::string(".") : icon.substr(0, slash);
    }

    // Asks the bus itself whether the watcher name has an owner. No bus, an error or no reply
    // within 2000 ms counts as no host; the call is synchronous and holds the calling thread for
    // that time.
    static bool tray_host_present() {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus == nullptr) return false;
        GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kTrayWatcherName),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        g_object_unref(bus);
        if (r == nullptr) return false;
        gboolean owned = FALSE;
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
        return owned;
    }

    static void on_startup(GApplication*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        // Keep the application alive while the window is hidden in the tray.
        g_application_hold(G_APPLICATION(shell->app_));
        // Runs inside the loop's startup, so the window and the tray can be built here with app_
        // already set.
        auto r = shell->setup_->setup();
        if (!r) {
            *shell->setup_error_ = r.error();
            // Undoes the hold above. run() then returns 1 because the error string is no longer
            // empty.
            g_application_release(G_APPLICATION(shell->app_));
            g_application_quit(G_APPLICATION(shell->app_));
        }
    }

    static void on_activate(GApplication*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        // The first activation is this program's own start; later ones are
        // second starts handing over to us.
        if (shell->activated_) {
            shell->show_main_window();
        }
        // Set after the test, so a start that should stay in the tray is not shown by its own
        // first activation.
        shell->activated_ = true;
    }

    // FALSE lets GTK destroy the window and TRUE keeps it. It is hidden only when a tray can bring
    // it back; during a quit it stays up with the closing title, and without a tray the question
    // appears over it.
    static gboolean on_delete(GtkWidget* win, GdkEvent*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        if (on_main_window_close(shell->desktop_)) return FALSE;
        if (shell->desktop_->tray_present && !shell->desktop_->quit_requested) gtk_widget_hide(win);
        return TRUE;
    }

    // TRUE means the decision was made here, FALSE leaves it to WebKit, which then goes ahead with
    // the load.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string url = uri ? uri : "";
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                // A link that wants a new window is handed to the desktop's own handler and opens
                // no second web view here.
                on_new_window(*shell->desktop_, url);
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            // These have no address to compare with the origin: blob: URLs carry data made by a
            // page, and about:blank is empty.
            if (url.rfind("blob:", 0) == 0 || url == "about:blank") return FALSE;
            if (allow_navigation(*shell->desktop_, shell->origin_, url)) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // Content that WebKit cannot display, such as an archive, becomes a download and comes
            // back through on_download_started.
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_download(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        on_new_window(*shell->desktop_, uri ? uri : "");
        // Null tells WebKit that no view was made, so a script's window.open gets no window inside
        // the program.
        return nullptr;
    }

    // Notification requests are granted without asking; anything else, such as location or
    // microphone access, is refused.
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
            webkit_permission_request_allow(request);
        } else {
            webkit_permission_request_deny(request);
        }
        return TRUE;
    }

    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
        const std::string url = uri ? uri : "";
        // Only files the page itself produced (blob: of our origin) or serves.
        if (url.rfind("blob:" + shell->origin_ + "/", 0) != 0 && url_origin(url) != shell->origin_) {
            webkit_download_cancel(download);
            return;
        }
        g_signal_connect(download, "decide-destination",
                         G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) -> gboolean {
                             const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
                             // The lookup gives null when the user has no download folder
                             // configured; "Downloads" in the home folder is used then and created
                             // if needed.
                             std::string folder = dir ? dir : (std::string(g_get_home_dir()) + "/Downloads");
                             g_mkdir_with_parents(folder.c_str(), 0755);
                             // Keeps just the last part of the suggested name, so
                             // "../../notes.txt" is saved as "notes.txt" in the chosen folder. An
                             // absent or empty name becomes "download".
                             gchar* base = g_path_get_basename(suggested && *suggested ? suggested : "download");
                             gchar* path = g_build_filename(folder.c_str(), base, nullptr);
                             gchar* file_uri = g_filename_to_uri(path, nullptr, nullptr);
                             // A file of the same name is not replaced; the download fails
                             // instead.
                             webkit_download_set_allow_overwrite(d, FALSE);
                             webkit_download_set_destination(d, file_uri);
                             g_free(file_uri);
                             g_free(path);
                             g_free(base);
                             return TRUE;
                         }),
                         nullptr);
    }

    std::shared_ptr<Desktop> desktop_;
    GtkApplication* app_ = nullptr;
    // Null until build_window has run, so the tasks that use it test it first.
    GtkWidget* window_ = nullptr;
    GtkWidget* dnd_item_ = nullptr;
    gulong dnd_handler_ = 0;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;  // held while the indicator shows it
    // Kept for each new menu, with dnd_checked holding the latest known state.
    TraySpec tray_spec_;
    std::string icon_dir_;
    guint tray_watch_ = 0;
    std::mutex waits_mutex_;
    std::vector<std::function<void()>> waits_;  // release the callers of open waiting boxes
    // Set once under waits_mutex_; from then on message_box_wait returns without a box.
    bool loop_ended_ = false;
    std::string origin_;
    // Points into run()'s arguments, as setup_error_ does, and is valid only while run() is
    // active.
    const ShellSetup* setup_ = nullptr;
    std::string* setup_error_ = nullptr;
    bool activated_ = false;
    int exit_code_ = 0;

    friend std::expected<void, std::string> gtk_shell_build_tray(GtkShell&, const TraySpec&);
};

// The delete is placed here because GtkShell is a complete type in this file, while users of the
// pointer see only its declaration.
void GtkShellDeleter::operator()(GtkShell* shell) const { delete shell; }
GtkShellPtr make_gtk_shell(std::shared_ptr<Desktop> desktop) {
    return GtkShellPtr(new GtkShell(std::move(desktop)));
}
// This and gtk_shell_tones return two interfaces of the same object; the references are valid as
// long as the shell lives.
ShellPort& gtk_shell_port(GtkShell& shell) { return shell; }
TonePort& gtk_shell_tones(GtkShell& shell) { return shell; }
std::expected<void, std::string> gtk_shell_build_tray(GtkShell& shell, const TraySpec& spec) {
    return shell.build_tray(spec);
}
// Belongs in the setup callback passed to gtk_shell_run, since the window needs the application
// created there.
void gtk_shell_build_window(GtkShell& shell, const MainWindowSpec& spec) { shell.build_window(spec); }
int gtk_shell_run(GtkShell& shell, const ShellSetup& setup, std::string& setup_error) {
    return shell.run(setup, setup_error);
}

// Works without a GtkShell and runs a small loop of its own until the box is closed. With no
// display GTK cannot start, and the call returns without showing anything.
void gtk_show_error_box(const std::string& title, const std::string& message) {
    if (!gtk_init_check(nullptr, nullptr)) return;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // A log-out sends SIGTERM or SIGHUP, a terminal SIGINT: each closes the
    // box as its button would, and the program ends.
    std::vector<guint> signal_sources;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        signal_sources.push_back(g_unix_signal_add(sig, +[](gpointer box) -> gboolean {
            gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
            return G_SOURCE_CONTINUE;
        }, dialog));
    }
    gtk_dialog_run(GTK_DIALOG(dialog));
    // Removed before the dialog is destroyed, because the signal callbacks hold a plain pointer to
    // it.
    for (guint id : signal_sources) g_source_remove(id);
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace xrn
