// Configuration and template commands on in-process stations: the refusals,
// the ConfigDetails form, the rebuild test as config/check reports it, and
// the save round trip on both paths (in place: same station, settings
// applied; rebuilt: a new station in the owner's slot that took over the old
// one's channels). A text that cannot be built or written changes neither
// station.conf nor the running station.
#include "xrn-runtime/api/api_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "xrn-runtime/api/api_router.h"
#include "xrn-runtime/station/station_rx.h"
#include "xrn-runtime/tests/support/e2e_support.h"
#include "xrn-runtime/tests/support/station_fixture.h"

namespace xrn {
namespace {

using nlohmann::json;
using testing::answer_of;
using testing::make_test_station;
using testing::run_command;
using testing::TestStation;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Tests compare the whole body, so an extra member or a space in the success answer would fail
// them too.
const std::string kOk = "{\"ok\":true}";
// Two interfaces whose last numbers, 10 and 20, are priorities. The comment line at the top lets
// the tests tell a text kept as read from a normalised one. The final newline matters: cases
// append further settings directly to this text.
const std::string kBase =
    "# my station\ncallsign=N0CALL\nmyname=Op\nbeacon_enabled=false\n"
    "interface_vhf=127.0.0.1:8001,0,10\ninterface_hf=127.0.0.1:8002,0,20\n";

// The coordinator's way in: config/save may replace the station.
StationReply run_owned(std::unique_ptr<Station>& station, const std::string& command, Fields fields = {}) {
    // The owning pointer is taken by reference because a save may put another station in it. After
    // such a call, any raw pointer or reference to the earlier station is stale, so callers must
    // go through the owner again.
    StationRequest request;
    request.command = command;
    // The fields were passed by value, so moving the texts out leaves the caller's table of cases
    // untouched.
    for (auto& [key, value] : fields) request.fields[key] = std::move(value);
    return api_dispatch_command(station, request);
}

std::string read_text(const std::string& path) {
    // Binary mode keeps line ends as they are on disk, so comparisons are byte for byte. A file
    // that cannot be opened reads as an empty string, which is why absence is tested with exists()
    // instead.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string conf_path(const TestStation& test) { return test.folder + "/station.conf"; }

void occupy_slot(Station& station, std::size_t slot) {
    // Puts a session straight into the table, with no link behind it. A filled slot is enough for
    // config/check and config/save to treat the station as having a session running.
    Ax25Session session{};
    session.peer = Callsign{"SP1ABC", 0};
    station.terminal_sessions.slots[slot] = session;
}

// The text with its first `from` replaced by `to` (appended when absent).
std::string with(std::string text, const std::string& from, const std::string& to) {
    // The search text must match exactly. With kBase, "8002,0,20" hits the tail of the
    // interface_hf line, so the replacement "8002,0,20,true,Long wire" adds two more fields to
    // that line and leaves the vhf line alone.
    const auto at = text.find(from);
    if (at == std::string::npos) return text + to;
    return text.replace(at, from.size(), to);
}

TEST(ApiConfig, Refusals) {
    auto test = make_test_station(kBase);
    ASSERT_TRUE(test);
    // 65536 bytes in all: a valid text padded with a comment.
    std::string exact = kBase + "#";
    // The padding leaves room for the closing newline. kBase is 127 bytes and the "#" makes 128,
    // so 65536 - 128 - 1 = 65407 filler characters are added, and the newline brings the text to
    // exactly 65536.
    exact += std::string(kApiConfigMaxBytes - exact.size() - 1, 'x') + "\n";
    ASSERT_EQ(exact.size(), kApiConfigMaxBytes);
    // One more empty line is still valid configuration, so length is the sole ground for refusing
    // this text.
    const std::string too_long = exact + "\n";

    struct Case {
        const char* what;
        const char* command;
        Fields fields;
        std::string answer;
    };
    // Both sides of each size limit matter: 65536 bytes pass and 65537 do not, and a template of
    // 4097 bytes is one too many. Template indexes run from 0 to 3, and a missing index gets the
    // same answer as one out of range. The {peercall} case depends on the index, since text 3, the
    // beacon, is sent to nobody in particular.
    const std::vector<Case> cases = {
        {"check: 65537 bytes", "config/check", {{"text", too_long}}, "error: Configuration exceeds 64 KiB"},
        {"save: 65537 bytes", "config/save", {{"text", too_long}}, "error: Configuration exceeds 64 KiB"},
        {"check: exactly 64 KiB is parsed", "config/check", {{"text", exact}}, "{\"requiresDisconnect\":false}"},
        {"check: parse error unchanged", "config/check", {{"text", "bogus=1\n"}}, "error: Unknown config key: bogus"},
        {"save: parse error unchanged", "config/save", {{"text", kBase + "myname=X\n"}},
         "error: Duplicate config key: myname"},
        {"save: range error", "config/save", {{"text", "paclen=0\n"}}, "error: paclen must be 1-256"},
        {"template: index 4", "templates/save", {{"index", "4"}, {"text", "x"}}, "error: Invalid template"},
        {"template: index -1", "templates/save", {{"index", "-1"}, {"text", "x"}}, "error: Invalid template"},
        {"template: no index", "templates/save", {{"text", "x"}}, "error: Invalid template"},
        {"template: unclosed", "templates/save", {{"index", "0"}, {"text", "a{b"}}, "error: Unclosed template variable"},
        {"template: beacon has no peer", "templates/save", {{"index", "3"}, {"text", "{peercall}"}},
         "error: Unsupported template variable: peercall"},
        {"template: form feed", "templates/save", {{"index", "1"}, {"text", "a\fb"}},
         "error: Template contains unsupported control characters"},
        {"template: 4097 bytes", "templates/save", {{"index", "2"}, {"text", std::string(4097, 'a')}},
         "error: Template exceeds 4096 bytes"},
    };
    const std::string file_before = read_text(conf_path(*test));
    // Kept for its address, which would differ if a refused save had replaced the station. All
    // cases run on this one station, so the checks after the loop cover them together.
    Station* const before = test->station.get();
    for (const auto& c : cases) {
        EXPECT_EQ(answer_of(run_owned(test->station, c.command, c.fields)), c.answer) << c.what;
    }
    EXPECT_EQ(test->station.get(), before);
    EXPECT_EQ(read_text(conf_path(*test)), file_before);
    // Refused templates must not even create their folder, and a refused configuration must not
    // leave a backup, which would suggest that a save had taken place.
    EXPECT_FALSE(std::filesystem::exists(test->folder + "/messages"));
    EXPECT_FALSE(std::filesystem::exists(test->folder + "/station.bak"));

    // Only the owner's entry can replace the station.
    EXPECT_EQ(answer_of(run_command(*test->station, "config/save", {{"text", kBase}})), "error: Unknown command");
    // Set last, because from here on the station refuses these commands. config/save is sent
    // without a text and still gets the shutdown answer, so the stopping check comes before the
    // fields are examined.
    test->station->stopping = true;
    for (const char* name : {"config/details", "config/save", "templates"}) {
        EXPECT_EQ(answer_of(run_owned(test->station, name)), "error: Station is shutting down") << name;
    }
}

TEST(ApiConfig, TextAndDetails) {
    // The replacement gives the vhf interface its enabled flag and description; the other lines
    // set values that the details must show. Everything else in the answer comes from kBase or the
    // defaults.
    auto test = make_test_station(with(kBase, "8001,0,10", "8001,0,10,true,Hill") +
                                  "telegram_chat_id=@club\nproxy_vhf=8101,192.168.1.5\nbeacon_path=WIDE1-1 WIDE2\n");
    ASSERT_TRUE(test);
    const auto text = run_command(*test->station, "config");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(text->body, read_text(conf_path(*test)));  // as read, comments and all

    const auto details = run_command(*test->station, "config/details");
    ASSERT_TRUE(details) << details.error();
    EXPECT_EQ(details->content_type, "application/json; charset=utf-8");
    const json d = json::parse(details->body);
    std::vector<std::string> keys;
    for (const auto& item : d.items()) keys.push_back(item.key());
    // nlohmann sorts keys; the order is checked on the text below.
    EXPECT_EQ(keys.size(), 35u);
    const std::vector<std::string> order = {
        "callsign", "myname", "locator", "language", "checkUpdates", "welcome", "goodbye", "remoteCommands",
        "beacon", "beaconSeconds", "beaconTo", "digipeat", "t1", "t3", "retries", "paclen", "accept",
        "ax25Autonegotiation", "ax25Modulo128", "mailboxEnabled", "mailBeacon", "mailBeaconOnNew",
        "mailBeaconHeader", "mailboxCall", "yappEnabled", "yappAutoReceive", "yappAskLocation",
        "yappDownloadDir", "yappMaxFiles", "yappAutoCleanup", "telegramEnabled", "telegramChatId",
        "telegramTokenPresent", "notifications", "interfaces"};
    // Each search starts where the previous key was found, so a key that comes too early is missed
    // and reported. The quotes and the colon are part of the search, so "beacon" cannot match
    // "beaconSeconds". With the count of 35 above, this also shows that there are no extra
    // members.
    std::size_t at = 0;
    for (const auto& key : order) {
        const auto found = details->body.find("\"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " missing or out of order";
        at = found;
    }
    EXPECT_EQ(d["callsign"], "N0CALL");
    EXPECT_EQ(d["mailboxCall"], "");
    // Neither beacon_to nor t1_ms is in the text, so BEACON here and 5000 below are the defaults
    // as the UI receives them.
    EXPECT_EQ(d["beaconTo"], "BEACON");
    EXPECT_EQ(d["beacon"], false);
    EXPECT_EQ(d["t1"], 5000);
    EXPECT_EQ(d["telegramChatId"], "@club");
    // The details tell whether a token exists as a plain true or false; there is no member that
    // carries the token itself.
    EXPECT_EQ(d["telegramTokenPresent"], false);
    ASSERT_EQ(d["notifications"].size(), 11u);
    EXPECT_EQ(d["notifications"][10]["kind"], "critical");
    ASSERT_EQ(d["interfaces"].size(), 2u);
    EXPECT_EQ(d["interfaces"][0]["name"], "vhf");
    EXPECT_EQ(d["interfaces"][0]["description"], "Hill");
    EXPECT_EQ(d["interfaces"][0]["proxyPort"], 8101);
    EXPECT_EQ(d["interfaces"][0]["proxyLan"], "192.168.1.5");
    EXPECT_EQ(d["interfaces"][1]["name"], "hf");
    EXPECT_EQ(d["interfaces"][1]["proxyLan"], "");
}

// Which differences need a rebuilt station, as config/check reports them
// with a session running (true) and without one (always false).
TEST(ApiConfig, CheckReportsRebuildOnlyWithSessions) {
    // The rebuild flag is the answer expected while a session is running. Without a session, the
    // first loop expects false for every case, since there is nobody to disconnect.
    struct Case {
        const char* what;
        std::string text;
        bool rebuild;
    };
    // Each text is compared with kBase. Moving hf from priority 20 to 30 keeps it behind vhf at
    // 10, so nothing has to be rebuilt; moving it to 5 puts it in front, which changes the
    // interface order and needs a new station.
    const std::vector<Case> cases = {
        {"unchanged", kBase, false},
        {"beacon text settings", kBase + "beacon_seconds=1200\nbeacon_to=ID\n", false},
        {"a description", with(kBase, "8002,0,20", "8002,0,20,true,Long wire"), false},
        {"a priority that keeps the order", with(kBase, "8002,0,20", "8002,0,30"), false},
        {"a PROXY port", kBase + "proxy_hf=8102\n", false},
        {"notification flags", kBase + "notification_mailbox_sound=0\n", false},
        {"myname", with(kBase, "myname=Op", "myname=Other"), false},
        {"paclen", kBase + "paclen=64\n", true},
        {"t1", kBase + "t1_ms=3000\n", true},
        {"modulo 128", kBase + "ax25_modulo_128=false\n", true},
        {"callsign SSID", with(kBase, "callsign=N0CALL", "callsign=N0CALL-2"), true},
        {"no callsign", with(kBase, "callsign=N0CALL", "callsign="), true},
        {"mailbox on", kBase + "mailbox_enabled=true\nmailbox_callsign=N0CALL-1\n", true},
        {"YAPP folder", kBase + "yapp_download_dir=Radio\n", true},
        {"an endpoint", with(kBase, "8002", "8003"), true},
        {"a KISS port", with(kBase, "8002,0,20", "8002,1,20"), true},
        {"an interface switched off", with(kBase, "8002,0,20", "8002,0,20,false"), true},
        {"the order of interfaces", with(kBase, "8002,0,20", "8002,0,5"), true},
        {"one interface fewer", "callsign=N0CALL\nmyname=Op\nbeacon_enabled=false\ninterface_vhf=127.0.0.1:8001,0,10\n",
         true},
    };
    // One station serves both loops. This works because config/check judges a text without
    // applying it, so each case is still measured against kBase.
    auto test = make_test_station(kBase);
    ASSERT_TRUE(test);
    for (const auto& c : cases) {
        EXPECT_EQ(answer_of(run_command(*test->station, "config/check", {{"text", c.text}})),
                  "{\"requiresDisconnect\":false}")
            << c.what;
    }
    // The same texts are asked again, and this filled slot is all that has changed. Any answer
    // that turns to true is therefore due to the session.
    occupy_slot(*test->station, 5);
    for (const auto& c : cases) {
        EXPECT_EQ(answer_of(run_command(*test->station, "config/check", {{"text", c.text}})),
                  std::string("{\"requiresDisconnect\":") + (c.rebuild ? "true}" : "false}"))
            << c.what;
    }
}

TEST(ApiConfig, SaveInPlaceKeepsTheStationAndAppliesTheSettings) {
    auto test = make_test_station(kBase + "proxy_vhf=8101\nmail_beacon=true\n");
    ASSERT_TRUE(test);
    Station* const station = test->station.get();
    // The session makes this a real test of the in-place path: if one of the changes below needed
    // a rebuild, the save would be refused instead.
    occupy_slot(*station, 2);
    // Marker values on both proxies. The save changes the vhf port from 8101 to 8111 and leaves hf
    // alone, so the markers of the first must be cleared and that of the second must survive.
    station->interfaces[0].proxy.error = "TNC Proxy 8101: in use";
    station->interfaces[0].proxy.next_listener_attempt_ms = 99999;
    station->interfaces[1].proxy.next_listener_attempt_ms = 77777;
    station->mail_beacon_queue.push_back("Mail For: N0CALL");
    // Moves the clock off zero, so that the mail beacon time checked at the end shows it was
    // counted from the moment of the save.
    test->advance(std::chrono::milliseconds(4000));
    const std::string old_text = read_text(conf_path(*test));

    // Still contains the comment line of kBase, which the normalised file must drop, and two
    // Telegram settings that the save must ignore.
    const std::string text = with(kBase, "8002,0,20", "8002,0,20,true,Long wire") +
                             "proxy_vhf=8111\nmail_beacon=true\nbeacon_seconds=1200\naccept_incoming=false\nyapp_max_files=7\n"
                                     "telegram_enabled=true\nnotification_mailbox_telegram=true\n";
    ASSERT_EQ(answer_of(run_owned(test->station, "config/save", {{"text", text}})), kOk);
    EXPECT_EQ(test->station.get(), station);
    EXPECT_TRUE(station->terminal_sessions.slots[2].has_value());

    // The normalised text is what is written and kept; the old file is the backup.
    const std::string saved = read_text(conf_path(*test));
    EXPECT_EQ(saved, station->config_text);
    EXPECT_EQ(answer_of(run_command(*station, "config")), saved);
    EXPECT_EQ(read_text(test->folder + "/station.bak"), old_text);
    EXPECT_EQ(saved.find("# my station"), std::string::npos);
    // Parsing the written file must give the running configuration again. Otherwise the station
    // would behave differently after its next start.
    auto reread = parse_station_config(saved);
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(*reread, station->config);

    // The UI's text never changes the Telegram settings.
    EXPECT_FALSE(station->config.telegram_enabled);
    EXPECT_FALSE(station->config.notifications[NotificationKind::mailbox].telegram);

    EXPECT_EQ(station->interfaces[1].description, "Long wire");
    EXPECT_EQ(station->interfaces[0].proxy_port, 8111);
    EXPECT_FALSE(station->interfaces[0].proxy.error);                  // changed PROXY: reset
    EXPECT_EQ(station->interfaces[0].proxy.next_listener_attempt_ms, 0u);
    EXPECT_EQ(station->interfaces[1].proxy.next_listener_attempt_ms, 77777u);  // unchanged PROXY: kept
    EXPECT_FALSE(station->terminal_sessions.accept_incoming);
    EXPECT_EQ(station->transfers.max_files, 7u);
    EXPECT_EQ(station->automation.beacon_interval_ms, 1200000u);
    EXPECT_TRUE(station->mail_beacon_queue.empty());
    // Half a beacon interval after the save: 1200 s is 1200000 ms, half of that is 600000, and
    // with the clock at 4000 the next mail beacon is due at 604000.
    EXPECT_EQ(station->next_mail_beacon_ms, 4000u + 1200u * 500u);
}

TEST(ApiConfig, SaveRefusedWhileSessionsNeedARebuild) {
    auto test = make_test_station(kBase);
    ASSERT_TRUE(test);
    Station* const station = test->station.get();
    // paclen is one of the settings that need a rebuild, so a single session in any slot is enough
    // to refuse the save. The 128 checked below is the default, as kBase does not set it.
    occupy_slot(*station, 0);
    const std::string before = read_text(conf_path(*test));
    EXPECT_EQ(answer_of(run_owned(test->station, "config/save", {{"text", kBase + "paclen=64\n"}})),
              "error: Disconnect terminal and MailBox sessions before saving configuration");
    EXPECT_EQ(test->station.get(), station);
    EXPECT_EQ(station->config.paclen, 128u);
    EXPECT_EQ(read_text(conf_path(*test)), before);
}

TEST(ApiConfig, SaveRebuildsTheStationAndHandsOverItsChannels) {
    auto test = make_test_station(kBase);
    ASSERT_TRUE(test);
    auto [events, desktop] = make_channel<DesktopEvent>(kDesktopEventCapacity);
    test->station->desktop_events = events;
    // Drops the test's own sender. What arrives on the receiving end later must then have come
    // through the sender that the station holds.
    events.reset();
    test->station->mail_notified_calls = {"SP1ABC"};
    const UpdateStatus update_cell = test->station->update_status;
    // Counterpart to the values above: the notified calls and the update status must move to the
    // new station, while the session histories start empty.
    history_push(test->station->session_histories[0], "rx", "old history");
    // For comparing addresses only. After the save the owner holds another station, and this
    // pointer must not be followed.
    Station* const old = test->station.get();

    ASSERT_EQ(answer_of(run_owned(test->station, "config/save", {{"text", kBase + "paclen=64\n"}})), kOk);
    // Valid until the next rebuild. The second save below replaces the station again, so the
    // checks after it go through test->station.
    Station& fresh = *test->station;
    ASSERT_NE(&fresh, old);
    EXPECT_EQ(fresh.config.paclen, 64u);
    EXPECT_EQ(fresh.terminal_sessions.paclen, 64u);
    EXPECT_EQ(read_text(conf_path(*test)), fresh.config_text);
    EXPECT_EQ(fresh.update_status, update_cell);
    EXPECT_EQ(fresh.mail_notified_calls, std::set<std::string>{"SP1ABC"});
    EXPECT_TRUE(fresh.session_histories[0].entries.empty());

    // The desktop sender moved over: the new station reaches the shell.
    ASSERT_TRUE(fresh.desktop_events);
    EXPECT_EQ(answer_of(run_command(fresh, "notifications/test", {{"channel", "sound"}})), kOk);
    EXPECT_TRUE(desktop.try_recv().has_value());

    // It runs on the same clock and reaches its TNCs the same way.
    test->advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(now_ms(fresh), 1500u);
    // Reaching the failed connection may take several passes, so the loop runs until an error
    // shows up, five at most. The bound turns a station that never tries into a failed check
    // instead of an endless loop.
    for (int i = 0; i < 5 && fresh.interfaces[0].last_error.empty(); ++i) station_on_tnc_rx(fresh);
    EXPECT_NE(fresh.interfaces[0].last_error.find("no TNC in tests"), std::string::npos)
        << fresh.interfaces[0].last_error;

    // A new callsign leaves the announcement notices behind.
    ASSERT_EQ(answer_of(run_owned(test->station, "config/save",
                                  {{"text", with(kBase, "callsign=N0CALL", "callsign=N0CALL-3")}})),
              kOk);
    EXPECT_TRUE(test->station->mail_notified_calls.empty());
    EXPECT_TRUE(test->station->desktop_events.has_value());
}

// Failures on the rebuild path: the new station cannot be built (a template
// file the running station never read), or station.conf cannot be written.
TEST(ApiConfig, FailedRebuildChangesNothing) {
    auto test = make_test_station(kBase);
    ASSERT_TRUE(test);
    Station* const station = test->station.get();
    const std::string before = read_text(conf_path(*test));

    // Created after the station was started, so the running station holds its default texts and
    // does not notice the bad file. Building a new station reads the folder and fails on
    // {peercall}, which a beacon may not use.
    std::filesystem::create_directories(test->folder + "/messages");
    e2e::write_text_file(test->folder + "/messages/beacon.txt", "{peercall}");
    EXPECT_EQ(answer_of(run_owned(test->station, "config/save", {{"text", kBase + "paclen=64\n"}})),
              "error: Unsupported template variable: peercall");
    EXPECT_EQ(test->station.get(), station);
    EXPECT_EQ(station->config.paclen, 128u);
    EXPECT_EQ(read_text(conf_path(*test)), before);
    // The bad template has to go first, or the next save would fail while building and never get
    // as far as writing the file.
    std::filesystem::remove(test->folder + "/messages/beacon.txt");

    // A folder where station.conf should be: the new station builds, the
    // rename over the target fails, the running station stays.
    std::filesystem::remove(conf_path(*test));
    // The entry inside keeps the folder from being empty, so a rename cannot put a file in its
    // place.
    std::filesystem::create_directories(conf_path(*test) + "/blocked");
    const auto refused = run_owned(test->station, "config/save", {{"text", kBase + "paclen=64\n"}});
    // Only the refusal is checked here, not its text, because the reason comes from the file
    // system.
    ASSERT_FALSE(refused);
    EXPECT_EQ(test->station.get(), station);
    EXPECT_EQ(station->config.paclen, 128u);
    EXPECT_EQ(station->config_text, before);
    // A new myname needs no rebuild, so this takes the in-place path into the same write failure.
    // The old name afterwards shows that settings are applied only once the file has been written.
    EXPECT_FALSE(run_owned(test->station, "config/save", {{"text", kBase + "myname=Changed\n"}}).has_value());
    EXPECT_EQ(station->config.myname, "Op");
}

TEST(ApiConfig, TemplatesAreReadAndSavedByIndex) {
    auto test = make_test_station(kBase);
    ASSERT_TRUE(test);
    // Nothing has been saved yet, so the built-in texts are returned, as a JSON array whose
    // positions are the template indexes.
    const json defaults = json::parse(answer_of(run_command(*test->station, "templates")));
    ASSERT_EQ(defaults.size(), 4u);
    EXPECT_EQ(defaults[1], std::string(kTemplateDefaultGoodbye));
    EXPECT_EQ(defaults[3], std::string(kTemplateDefaultBeacon));

    const std::string beacon = "QRV {mycall}\tnear {mylocator}\n";
    // The index is read as a number: "+3" means 3 and "002" below means 2. The tab and the newline
    // in the text are allowed, unlike the form feed among the refusals.
    EXPECT_EQ(answer_of(run_command(*test->station, "templates/save", {{"index", "+3"}, {"text", beacon}})), kOk);
    EXPECT_EQ(read_text(test->folder + "/messages/beacon.txt"), beacon);
    // Exactly the limit; one byte more is refused.
    const std::string info(4096, 'i');
    EXPECT_EQ(answer_of(run_command(*test->station, "templates/save", {{"index", "002"}, {"text", info}})), kOk);
    const json saved = json::parse(answer_of(run_command(*test->station, "templates")));
    EXPECT_EQ(saved[3], beacon);
    EXPECT_EQ(saved[2], info);
    EXPECT_EQ(saved[0], std::string(kTemplateDefaultWelcome));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(test->folder + "/messages")) {
        files.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"beacon.txt", "info.txt"}));  // no backup, no stray file

    // A rebuilt station reads the saved files back.
    ASSERT_EQ(answer_of(run_owned(test->station, "config/save", {{"text", kBase + "paclen=64\n"}})), kOk);
    EXPECT_EQ(test->station->automation.texts[3], beacon);
}


// Through the loopback API of a station process: a rebuild and a refused
// text, the settings family on its web.conf, and no desktop shell.
TEST(ApiConfigEndToEnd, SaveAndSettingsOverHttp) {
    const std::string program = std::string(XRN_BINARY_DIR) + "/xrn-runtime/station_test_support";
    const std::string token = "cfg0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab";
    const std::string folder = e2e::make_temp_folder("xrn-apicfg");
    const std::string conf = folder + "/station.conf";
    const std::string text = "callsign=N0CALL\nbeacon_enabled=false\ninterface_air=127.0.0.1:1,0,10\n";
    e2e::write_text_file(conf, text);
    {
        // Lives in an inner block, so the process object is gone before its folder is removed at
        // the end.
        e2e::StationProcess process;
        ASSERT_TRUE(process.start(program, folder, token)) << process.error();
        // A request without an answer becomes status 0, which no HTTP reply has, so the checks
        // fail with a readable text.
        auto post = [&](const std::string& command, const Fields& fields = {}) -> std::pair<int, std::string> {
            auto answer = e2e::api_request(process.port(), "POST", "/api/" + command, token, e2e::form_encode(fields));
            if (!answer) return {0, "no answer"};
            return {answer->status, answer->body};
        };

        auto [status, body] = post("config");
        EXPECT_EQ(status, 200);
        // Before the first save the station returns the file as it was read. After the save below,
        // the same command must return the normalised text that is now on disk.
        EXPECT_EQ(body, text);

        // std::tie assigns to the existing status and body, so every check below refers to the
        // latest request.
        std::tie(status, body) = post("config/save", {{"text", text + "paclen=64\n"}});
        ASSERT_EQ(status, 200) << body;
        std::tie(status, body) = post("config/details");
        ASSERT_EQ(status, 200) << body;
        EXPECT_EQ(json::parse(body)["paclen"], 64);
        std::tie(status, body) = post("config");
        EXPECT_EQ(body, read_text(conf));

        const std::string saved = read_text(conf);
        // Over HTTP a refusal becomes status 400 with the message in an "error" member. The file
        // is compared with its content after the good save, not with the first text.
        std::tie(status, body) = post("config/save", {{"text", "bogus=1\n"}});
        EXPECT_EQ(status, 400);
        EXPECT_EQ(body, "{\"error\":\"Unknown config key: bogus\"}");
        EXPECT_EQ(read_text(conf), saved);

        std::tie(status, body) = post("presence/mode", {{"mode", "always"}});
        EXPECT_EQ(body, "{\"ok\":true,\"presenceMode\":\"always\",\"available\":true}");
        std::tie(status, body) = post("web/details");
        ASSERT_EQ(status, 200) << body;
        EXPECT_EQ(json::parse(body)["presenceMode"], "always");
        EXPECT_EQ(json::parse(body)["path"], folder + "/web.conf");
        EXPECT_NE(read_text(folder + "/web.conf").find("presence_mode=always\n"), std::string::npos);
        // The body is still the web/details answer: the settings may be shown, but not the token
        // that gives access to the API.
        EXPECT_EQ(body.find(token), std::string::npos);

        std::tie(status, body) = post("templates/save", {{"index", "0"}, {"text", "Hi {peercall}"}});
        EXPECT_EQ(status, 200) << body;
        EXPECT_EQ(read_text(folder + "/messages/welcome.txt"), "Hi {peercall}");

        // No desktop shell is attached to this process, so the command has to be refused with a
        // clear message.
        std::tie(status, body) = post("desktop/autostart");
        EXPECT_EQ(status, 400);
        EXPECT_EQ(body, "{\"error\":\"Desktop host unavailable\"}");
        // Stopping must end with exit code 0, which also shows that the process survived the
        // rebuild and the refusals.
        EXPECT_EQ(process.stop(), 0);
    }
    e2e::remove_tree(folder);
}
}  // namespace
}  // namespace xrn
