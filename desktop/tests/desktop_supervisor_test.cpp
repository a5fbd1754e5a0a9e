// Supervisor, tray menu, quitting, autostart and the navigation rules,
// against recording fakes of the window shell, the tones and the runtime.
#include "desktop/desktop_shell.h"
#include "xrn-runtime/config/i18n.h"
#include "xrn-runtime/config/web_config.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

namespace xrn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct FakeShell : ShellPort {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;
    std::vector<std::function<void(bool)>> questions;
    int exit_code = -1;
    bool fail_notify = false;
    bool fail_open = false;

    void record(std::string c) {
        std::lock_guard l(m);
        calls.push_back(std::move(c));
        cv.notify_all();
    }
    void show_main_window() override { record("show"); }
    void set_main_title(const std::string& t) override { record("title:" + t); }
    void set_dnd_checked(bool c) override { record(c ? "dnd:on" : "dnd:off"); }
    void exit_shell(int code) override {
        {
            std::lock_guard l(m);
            exit_code = code;
        }
        record("exit");
    }
    void notify(const std::string& t, const std::string& b, std::function<void(const std::string&)> failed) override {
        record("notify:" + t + "|" + b);
        if (fail_notify) failed("no server");
    }
    void message_box(const std::string& t, const std::string& x) override { record("box:" + t + "|" + x); }
    void message_box_wait(const std::string& t, const std::string& x) override { record("boxwait:" + t + "|" + x); }
    void ask(const std::string&, const std::string& text, const std::string& yes, const std::string& no,
             std::function<void(bool)> answer) override {
        record("ask:" + text + "|" + yes + "|" + no);
        questions.push_back(std::move(answer));
    }
    std::expected<void, std::string> open_uri(const std::string& uri) override {
        record("open:" + uri);
        return {};
    }
    std::expected<void, std::string> open_folder(const std::string& path) override {
        record("folder:" + path);
        if (fail_open) return std::unexpected(std::string("no file manager"));
        return {};
    }
    bool wait_for(const std::string& c) {
        std::unique_lock l(m);
        return cv.wait_for(l, 10s, [&] { return std::find(calls.begin(), calls.end(), c) != calls.end(); });
    }
    int count(const std::string& prefix) {
        std::lock_guard l(m);
        return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                              [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
};

struct FakeTones : TonePort {
    std::vector<std::pair<unsigned, unsigned>> played;
    int beeps = 0;
    bool works = true;
    bool play_tone(unsigned hz, unsigned ms) override {
        if (!works) return false;
        played.emplace_back(hz, ms);
        return true;
    }
    void default_beep() override { ++beeps; }
};

struct FakeRuntime : RuntimeControl {
    std::atomic<bool> ended{false};
    std::atomic<int>* stops;
    std::atomic<int>* joins;
    FakeRuntime(std::atomic<int>* s, std::atomic<int>* j) : stops(s), joins(j) {}
    bool finished() override { return ended; }
    void request_stop() override { ++*stops; }
    std::expected<void, std::string> join() override {
        ++*joins;
        return {};
    }
};

struct FakeAutostart : AutostartStore {
    std::vector<bool> sets;
    std::size_t fail_from = SIZE_MAX;  // calls from this index on fail
    std::expected<void, std::string> set(bool on, const std::string&, const std::string&) override {
        if (sets.size() >= fail_from) return std::unexpected(std::string("undo failed"));
        sets.push_back(on);
        return {};
    }
};

struct Fixture : ::testing::Test {
    std::string dir;
    FakeShell shell;
    FakeTones tones;
    FakeAutostart autostart;
    std::atomic<int> stops{0}, joins{0};
    std::shared_ptr<Desktop> d = std::make_shared<Desktop>();
    FakeRuntime* runtime = nullptr;

    void SetUp() override {
        char tmpl[] = "/tmp/xrn-supervisor-XXXXXX";
        dir = ::mkdtemp(tmpl);
        d->paths.data_dir = dir;
        d->paths.config_path = dir + "/station.conf";
        d->paths.web_config_path = dir + "/web.conf";
        d->log_path = dir + "/desktop.log";
        d->tr = [](std::string_view k) { return "[" + std::string(k) + "]"; };
        d->shell = &shell;
        d->tones = &tones;
        d->autostart = &autostart;
        auto rt = std::make_unique<FakeRuntime>(&stops, &joins);
        runtime = rt.get();
        d->runtime = std::move(rt);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(Fixture, ToneSequenceAndFallback) {
    beep_alert(*d, 3);
    EXPECT_EQ(tones.played, (std::vector<std::pair<unsigned, unsigned>>{{760, 320}, {860, 320}, {960, 320}}));
    tones.played.clear();
    beep_alert(*d, 0);
    EXPECT_TRUE(tones.played.empty());
    tones.works = false;
    beep_alert(*d, 2);
    EXPECT_EQ(tones.beeps, 2);
}

TEST_F(Fixture, EventsBecomeEscapedNotificationsTonesAndAutostartAnswers) {
    auto [tx, rx] = make_channel<DesktopEvent>(kDesktopEventCapacity);
    NotificationEntry e;
    e.title = "SP1ABC <b>";
    e.body = "a & b > c";
    e.sound = 2;
    ASSERT_EQ(tx.try_send(DesktopNotificationEvent{e}), SendStatus::sent);
    ASSERT_EQ(tx.try_send(DesktopTonesEvent{1}), SendStatus::sent);
    auto [rtx, rrx] = make_channel<AutostartReply>(1);
    ASSERT_EQ(tx.try_send(DesktopAutostartEvent{AutostartWanted::on, rtx}), SendStatus::sent);
    shell.fail_notify = true;
    EXPECT_TRUE(desktop_supervisor_cycle(d, rx, 1));
    // The summary is plain text to the notification server; only the body is markup.
    EXPECT_EQ(shell.count("notify:SP1ABC <b>|a &amp; b &gt; c"), 1);
    EXPECT_EQ(tones.played.size(), 3u);
    auto reply = rrx.try_recv();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(**reply, true);
    std::ifstream log(d->log_path);
    std::string line;
    std::getline(log, line);
    EXPECT_NE(line.find(": Notification: no server"), std::string::npos);
}

TEST_F(Fixture, AutostartQueryRollbackAndConfWrite) {
    EXPECT_EQ(*toggle_autostart(*d, AutostartWanted::query), false);
    EXPECT_TRUE(autostart.sets.empty());
    EXPECT_EQ(*toggle_autostart(*d, AutostartWanted::on), true);
    EXPECT_EQ(*toggle_autostart(*d, AutostartWanted::on), true);  // no change asked
    EXPECT_EQ(autostart.sets, std::vector<bool>{true});
    std::ifstream conf(dir + "/desktop.conf");
    std::string first;
    std::getline(conf, first);
    EXPECT_EQ(first, "autostart=true");

    // desktop.conf cannot be written: a folder stands in its place.
    fs::remove(dir + "/desktop.conf");
    fs::create_directories(dir + "/desktop.conf/x");
    auto r = toggle_autostart(*d, AutostartWanted::off);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(autostart.sets, (std::vector<bool>{true, false, true}));  // undone
    EXPECT_TRUE(d->settings.autostart);
    autostart.fail_from = autostart.sets.size() + 1;
    r = toggle_autostart(*d, AutostartWanted::off);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("; autostart rollback: undo failed"), std::string::npos);
}

TEST_F(Fixture, DndMarkFollowsWebConfAndTrayToggles) {
    d->dnd_registered = true;
    auto [tx, rx] = make_channel<DesktopEvent>(4);
    handle_tray_menu(d, "dnd");  // missing web.conf reads as defaults: auto -> dnd
    EXPECT_EQ(parse_web_config(d->paths.web_config_path)->presence_mode, "dnd");
    EXPECT_EQ(shell.count("dnd:on"), 1);
    auto web = *parse_web_config(d->paths.web_config_path);
    web.presence_mode = "auto";
    std::ofstream(d->paths.web_config_path) << format_web_config(web);
    EXPECT_TRUE(desktop_supervisor_cycle(d, rx, 7));  // not a 20th cycle
    EXPECT_EQ(shell.count("dnd:off"), 0);
    EXPECT_TRUE(desktop_supervisor_cycle(d, rx, 20));
    EXPECT_EQ(shell.count("dnd:off"), 1);
}

TEST_F(Fixture, QuitRunsOnceAndStopsTheRuntime) {
    request_quit(d);
    request_quit(d);
    ASSERT_TRUE(shell.wait_for("exit"));
    EXPECT_EQ(stops.load(), 1);
    EXPECT_EQ(joins.load(), 1);
    EXPECT_EQ(shell.exit_code, 0);
    EXPECT_EQ(shell.count("title:XRN Terminal — [desktop.closing]"), 1);
    EXPECT_TRUE(d->exiting);
    EXPECT_TRUE(on_exit_requested(d));
}

TEST_F(Fixture, QuitFromTheTrayTwiceStopsOnce) {
    handle_tray_menu(d, "quit");
    handle_tray_menu(d, "quit");
    ASSERT_TRUE(shell.wait_for("exit"));
    EXPECT_EQ(stops.load(), 1);
    EXPECT_EQ(joins.load(), 1);
    EXPECT_EQ(shell.count("exit"), 1);
    EXPECT_EQ(shell.exit_code, 0);
}

TEST_F(Fixture, DataItemOpensTheProfileFolderAndReportsAFailure) {
    handle_tray_menu(d, "data");
    EXPECT_EQ(shell.count("folder:" + dir), 1);
    shell.fail_open = true;
    handle_tray_menu(d, "data");
    EXPECT_EQ(shell.count("box:XRN Terminal|no file manager"), 1);
    std::ifstream log(d->log_path);
    std::string line;
    std::getline(log, line);
    EXPECT_NE(line.find(": no file manager"), std::string::npos) << line;
}

TEST_F(Fixture, CloseRulesWithAndWithoutTray) {
    d->tray_present = true;
    EXPECT_FALSE(on_main_window_close(d));  // hidden, no question
    EXPECT_EQ(shell.count("ask:"), 0);
    d->tray_present = false;
    EXPECT_FALSE(on_main_window_close(d));
    EXPECT_FALSE(on_main_window_close(d));  // question already open
    ASSERT_EQ(shell.count("ask:[desktop.no_tray]|[desktop.quit]|[desktop.keep]"), 1);
    shell.questions[0](false);
    EXPECT_FALSE(d->quit_requested);
    EXPECT_FALSE(on_main_window_close(d));
    ASSERT_EQ(shell.questions.size(), 2u);
    shell.questions[1](true);
    ASSERT_TRUE(shell.wait_for("exit"));
    EXPECT_TRUE(on_main_window_close(d));  // exiting: the window may close
}

TEST_F(Fixture, NoTrayQuestionAndNotificationsSpeakTheStationsLanguage) {
    struct Case {
        const char* language;
        const char* question;
        const char* notice;
    };
    const Case cases[] = {
        {"en", "ask:System tray unavailable. Quit the application?|Quit|Keep open",
         "notify:New AX.25 connection|SP1ABC-7 via tnc1: a &amp; b"},
        {"pl", "ask:Zasobnik jest niedostępny. Zakończyć pracę aplikacji?|Zakończ|Pozostaw otwarte",
         "notify:Nowe połączenie AX.25|SP1ABC-7 przez tnc1: a &amp; b"},
    };
    for (const auto& c : cases) {
        auto catalog = load_language_catalog(c.language, d->paths.config_path);
        ASSERT_TRUE(catalog.has_value()) << catalog.error();
        d->tr = [cat = *catalog](std::string_view key) { return translate(*cat, key); };
        d->language = c.language;
        d->tray_present = false;
        EXPECT_FALSE(on_main_window_close(d));
        EXPECT_EQ(shell.count(c.question), 1) << c.language;
        shell.questions.back()(false);

        auto [tx, rx] = make_channel<DesktopEvent>(4);
        NotificationEntry e;
        e.title = "Nowe po\u0142\u0105czenie AX.25";
        e.body = "SP1ABC-7 przez tnc1: a & b";
        ASSERT_EQ(tx.try_send(DesktopNotificationEvent{e}), SendStatus::sent);
        EXPECT_TRUE(desktop_supervisor_cycle(d, rx, 1));
        EXPECT_EQ(shell.count(c.notice), 1) << c.language;
    }
}

TEST_F(Fixture, ExitRequestBecomesQuit) {
    EXPECT_FALSE(on_exit_requested(d));
    ASSERT_TRUE(shell.wait_for("exit"));
    EXPECT_EQ(stops.load(), 1);
}

TEST_F(Fixture, RuntimeEndingOnItsOwnIsReportedThenQuitsWithFailure) {
    auto [tx, rx] = make_channel<DesktopEvent>(4);
    EXPECT_TRUE(desktop_supervisor_cycle(d, rx, 0));
    runtime->ended = true;
    EXPECT_FALSE(desktop_supervisor_cycle(d, rx, 1));
    ASSERT_TRUE(shell.wait_for("exit"));
    std::lock_guard l(shell.m);
    const auto show = std::find(shell.calls.begin(), shell.calls.end(), "show");
    const auto box = std::find(shell.calls.begin(), shell.calls.end(), "boxwait:XRN Terminal|[desktop.failed]");
    const auto ex = std::find(shell.calls.begin(), shell.calls.end(), "exit");
    ASSERT_NE(box, shell.calls.end());
    EXPECT_LT(show, box);
    EXPECT_LT(box, ex);
    EXPECT_EQ(shell.exit_code, 1);
}

TEST_F(Fixture, AQuitThatOvertakesTheFailureBoxStillEndsWithFailure) {
    // A log-out's SIGTERM may arrive while the failure box is on screen.
    struct BoxThenSignal : FakeShell {
        std::shared_ptr<Desktop> desktop;
        void message_box_wait(const std::string& t, const std::string& x) override {
            FakeShell::message_box_wait(t, x);
            EXPECT_FALSE(on_exit_requested(desktop));
            ASSERT_TRUE(wait_for("exit"));
        }
    } signalled;
    signalled.desktop = d;
    d->shell = &signalled;
    auto [tx, rx] = make_channel<DesktopEvent>(4);
    runtime->ended = true;
    EXPECT_FALSE(desktop_supervisor_cycle(d, rx, 0));
    EXPECT_EQ(signalled.count("exit"), 1);
    EXPECT_EQ(signalled.exit_code, 1);
    d->shell = &shell;
}

TEST_F(Fixture, NavigationStaysOnTheLoopbackOrigin) {
    const std::string origin = "http://127.0.0.1:41234";
    struct Case {
        const char* url;
        bool allowed;
        bool opened;
    };
    const Case cases[] = {
        {"http://127.0.0.1:41234/", true, false},
        {"http://127.0.0.1:41234/api/state?x=1", true, false},
        {"HTTP://127.0.0.1:41234#top", true, false},
        {"http://127.0.0.1:41235/", false, true},
        {"http://127.0.0.1:41234@evil.example/", false, true},
        {"http://127.0.0.1:412345/", false, true},
        {"https://example.org/page", false, true},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
    };
    for (const auto& c : cases) {
        shell.calls.clear();
        EXPECT_EQ(allow_navigation(*d, origin, c.url), c.allowed) << c.url;
        EXPECT_EQ(shell.count("open:"), c.opened ? 1 : 0) << c.url;
    }
    shell.calls.clear();
    on_new_window(*d, "https://example.org/");
    on_new_window(*d, "file:///tmp/x");
    EXPECT_EQ(shell.count("open:"), 1);
}

TEST(DesktopToken, SixtyFourLowerHexDigitsAndScriptFilled) {
    auto a = draw_api_token();
    auto b = draw_api_token();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
    const std::string script = desktop_startup_script("http://127.0.0.1:5000", "ab\"c");
    EXPECT_NE(script.find("var origin = \"http://127.0.0.1:5000\";"), std::string::npos);
    EXPECT_NE(script.find("var bearer = \"ab\\\"c\";"), std::string::npos);
    EXPECT_EQ(script.find("__XRN_ORIGIN__"), std::string::npos);
    EXPECT_EQ(script.find("__XRN_BEARER__"), std::string::npos);
}

}  // namespace
}  // namespace xrn
