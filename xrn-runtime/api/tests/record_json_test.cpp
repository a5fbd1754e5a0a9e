// Record JSON forms: member order and value forms of every record the web
// UI reads, checked by parsing the text with an order-keeping JSON reader.
#include "xrn-runtime/api/record_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "xrn-runtime/services/transfer_status.h"
#include "xrn-runtime/stores/history.h"
#include "xrn-runtime/stores/mheard.h"
#include "xrn-runtime/stores/statistics.h"

namespace fake_yapp {
// Stands in for a transfer manager. Its transfer_json is defined after the header that uses it and
// in another namespace, so it is found through the namespace of its argument. Moving the function
// out of fake_yapp would break that lookup.
struct Manager {};
inline std::string transfer_json(const Manager&, std::size_t slot) {
    // Slot 1 has a transfer; other slots give the text "null", the form for no transfer.
    return slot == 1 ? "{\"name\":\"a.txt\"}" : "null";
}
// Has no transfer_json at all, to reach the fallback for managers without a status form.
struct WithoutStatus {};
}  // namespace fake_yapp

namespace xrn {
namespace {

using ordered = nlohmann::ordered_json;

// The order-keeping reader matters here: the plain json type sorts its keys by name and would hide
// a member written in the wrong place.
std::vector<std::string> keys_of(const std::string& text) {
    const auto doc = ordered::parse(text);
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    return keys;
}

using Keys = std::vector<std::string>;

TEST(RecordJson, MemberOrderOfEveryForm) {
    Ax25Session session{};
    session.peer = Callsign{"N0CALL", 2};
    InterfaceConfig iface;
    iface.name = "vhf";
    NotificationEntry note;
    MHeardEntry heard;
    heard.call = Callsign{"N0CALL", 0};
    heard.destination = Callsign{"CQ", 0};
    // The mail row takes both calls by address, so they are named locals that outlive the row.
    const Callsign from{"A1A", 0};
    const Callsign to{"B2B", 0};
    DailyStatistics day;

    // Each case pairs a finished JSON text with its expected keys. Comparing whole lists catches a
    // missing, added, renamed or moved member, but says nothing about the values, which the later
    // tests check.
    const std::pair<std::string, Keys> cases[] = {
        {session_status_json(0, session, History{}, "null"),
         {"id", "call", "state", "interface", "incoming", "txAcked", "queued", "history", "transfer"}},
        {interface_status_json({}),
         {"id", "name", "description", "endpoint", "enabled", "online", "queuedFrames", "writtenFrames",
          "invalidFrames", "proxyPort", "proxyClients", "error"}},
        {history_entry_json(HistoryEntry{1, "rx", "x"}), {"id", "kind", "text"}},
        {notification_sound_json(1, 2), {"id", "count"}},
        {notification_entry_json(note), {"id", "time", "kind", "title", "body", "sound"}},
        {mheard_entry_json(heard, 0, 0),
         {"call", "interface", "frames", "age", "destination", "via", "port", "utc", "last_frame"}},
        {mail_row_json({1, &from, &to, "s", "b", "P", false, 0}),
         {"id", "from", "to", "subject", "body", "kind", "read", "time"}},
        {ax25_diagnostic_json({"t", "d"}), {"summary", "detail"}},
        {daily_statistics_row_json(day), {"date", "rx", "tx", "sessions", "stations"}},
        {notification_setting_row_json(NotificationKind::yapp, {}),
         {"kind", "label", "inApp", "native", "telegram", "sound"}},
        {interface_config_row_json(iface),
         {"name", "description", "endpoint", "transport", "baud", "port", "priority", "enabled", "proxyPort",
          "proxyLan", "beaconEnabled", "beaconPath"}},
        {file_row_json("a.txt", 3, 4), {"name", "size", "modified"}},
    };
    for (const auto& [text, keys] : cases) EXPECT_EQ(keys_of(text), keys) << text;
}

TEST(RecordJson, EmptySlotShowsIdleWithItsHistory) {
    // The history is passed beside the session, so a slot without one can still show how its last
    // session ended. Its interface is null and not 0, because 0 is a valid interface number.
    History history;
    history_push(history, "info", "Disconnected from N0CALL");
    EXPECT_EQ(session_status_json(3, std::nullopt, history, "null"),
              "{\"id\":3,\"call\":\"\",\"state\":\"Idle\",\"interface\":null,\"incoming\":false,"
              "\"txAcked\":0,\"queued\":0,\"history\":[{\"id\":1,\"kind\":\"info\","
              "\"text\":\"Disconnected from N0CALL\"}],\"transfer\":null}");
}

TEST(RecordJson, OccupiedSlotShowsItsSession) {
    Ax25Session s{};
    s.peer = Callsign{"N0CALL", 7};
    s.interface = 1;
    s.incoming = true;
    s.tx_acked = 4;
    s.queued = 12;
    s.state = SessionState::Disconnecting;
    // The transfer argument is JSON text placed in the record as it is. It reads back as an object
    // with a member x; quoted as a string it would fail the last check.
    const auto doc = ordered::parse(session_status_json(5, s, History{}, "{\"x\":1}"));
    EXPECT_EQ(doc["id"], 5);
    EXPECT_EQ(doc["call"], "N0CALL-7");
    EXPECT_EQ(doc["state"], "Disconnecting");
    EXPECT_EQ(doc["interface"], 1);
    EXPECT_EQ(doc["incoming"], true);
    EXPECT_EQ(doc["txAcked"], 4);
    EXPECT_EQ(doc["queued"], 12);
    EXPECT_EQ(doc["transfer"]["x"], 1);
}

TEST(RecordJson, InterfaceStatusOfflineAndErrors) {
    InterfaceStatusFields f;
    f.id = 2;
    f.name = "hf";
    f.endpoint = "127.0.0.1:8001";
    f.enabled = true;
    f.queued_frames = 5;  // a stale count of a link that is gone
    f.connection_error = "Connection refused";
    // The stale count of 5 is written as 0 while the interface is offline, and comes back as 5
    // once online is set below.
    EXPECT_EQ(interface_status_json(f),
              "{\"id\":2,\"name\":\"hf\",\"description\":\"\",\"endpoint\":\"127.0.0.1:8001\","
              "\"enabled\":true,\"online\":false,\"queuedFrames\":0,\"writtenFrames\":0,"
              "\"invalidFrames\":0,\"proxyPort\":0,\"proxyClients\":0,\"error\":\"Connection refused\"}");
    f.online = true;
    // The connection error is still set at this point, yet with the interface online the single
    // error member shows the proxy text.
    f.proxy_error = "PROXY bind failed";
    const auto doc = ordered::parse(interface_status_json(f));
    EXPECT_EQ(doc["queuedFrames"], 5);
    EXPECT_EQ(doc["error"], "PROXY bind failed");
}

TEST(RecordJson, NotificationWithoutTimeIsNull) {
    NotificationEntry e;
    e.id = 7;
    e.kind = NotificationKind::mheard_new_station;
    e.title = "MHeard";
    // The quote inside the body must leave as a backslash and a quote, or the record would stop
    // being valid JSON.
    e.body = "a\"b";
    e.sound = 2;
    // A time that was never set is written as null, so a reader can tell it from a real time; once
    // set it is a plain number.
    EXPECT_EQ(notification_entry_json(e),
              "{\"id\":7,\"time\":null,\"kind\":\"mheard_new_station\",\"title\":\"MHeard\","
              "\"body\":\"a\\\"b\",\"sound\":2}");
    e.time = 1700000000;
    EXPECT_EQ(ordered::parse(notification_entry_json(e))["time"], 1700000000);
}

TEST(RecordJson, MailRowKindsAndCallsigns) {
    const Callsign from{"SP1ABC", 3};
    const Callsign to{"N0CALL", 0};
    // The SSID is shown only when it is not zero: 3 gives SP1ABC-3, while 0 gives the bare N0CALL.
    // The line break in the body is escaped, and kind 1 turns into the letter B.
    EXPECT_EQ(mail_row_json({12, &from, &to, "Hi", "line\nline", mail_kind_letter(1), true, 1700000000}),
              "{\"id\":12,\"from\":\"SP1ABC-3\",\"to\":\"N0CALL\",\"subject\":\"Hi\","
              "\"body\":\"line\\nline\",\"kind\":\"B\",\"read\":true,\"time\":1700000000}");
    EXPECT_EQ(mail_kind_letter(0), "P");
    EXPECT_EQ(mail_kind_letter(2), "T");
}

TEST(RecordJson, NotificationSettingRowsInCodeOrderWithPolishLabels) {
    auto settings = notification_settings_default();
    // The one change to the defaults, so the telegram value checked in row 10 comes from here and
    // the sound and inApp values are defaults.
    settings[NotificationKind::critical].telegram = true;
    const auto rows = ordered::parse(notification_settings_json(settings));
    // Rows are read by position below, so the count is settled first. A row's index is the code of
    // its kind: inserting a kind in the middle would shift the later rows and fail these checks.
    ASSERT_EQ(rows.size(), kNotificationKindCount);
    EXPECT_EQ(rows[0]["kind"], "application_started");
    EXPECT_EQ(rows[0]["label"], "Uruchomienie aplikacji");
    EXPECT_EQ(rows[1]["label"], "Nowe po\u0142\u0105czenie przychodz\u0105ce");
    EXPECT_EQ(rows[10]["kind"], "critical");
    EXPECT_EQ(rows[10]["label"], "B\u0142\u0105d krytyczny stacji");
    EXPECT_EQ(rows[10]["telegram"], true);
    EXPECT_EQ(rows[10]["sound"], 3);
    EXPECT_EQ(rows[9]["inApp"], false);
}

TEST(RecordJson, InterfaceConfigRow) {
    InterfaceConfig i;
    i.name = "vhf";
    // The 1200 is given on purpose although the transport is TCP: the row must show 9600 instead,
    // since the stored rate counts for the serial form below.
    i.endpoint = InterfaceEndpoint{InterfaceTransport::tcp, "127.0.0.1:8001", 1200};
    i.kiss_port = 3;
    i.priority = 10;
    // The path is written as one string with spaces between the hops, and the hop with SSID 0
    // loses its suffix: "WIDE1-1 RELAY".
    i.beacon_path = {Callsign{"WIDE1", 1}, Callsign{"RELAY", 0}};
    EXPECT_EQ(interface_config_row_json(i),
              "{\"name\":\"vhf\",\"description\":\"\",\"endpoint\":\"127.0.0.1:8001\",\"transport\":\"tcp\","
              "\"baud\":9600,\"port\":3,\"priority\":10,\"enabled\":true,\"proxyPort\":0,\"proxyLan\":\"\","
              "\"beaconEnabled\":true,\"beaconPath\":\"WIDE1-1 RELAY\"}");
    i.endpoint = InterfaceEndpoint{InterfaceTransport::serial, "/dev/ttyUSB0", 1200};
    i.proxy_port = 8101;
    // The four bytes are written in array order as a dotted address. When unset, as in the first
    // row above, the member is an empty string and not null.
    i.proxy_lan = std::array<std::uint8_t, 4>{192, 168, 1, 20};
    const auto doc = ordered::parse(interface_config_row_json(i));
    EXPECT_EQ(doc["transport"], "serial");
    EXPECT_EQ(doc["endpoint"], "/dev/ttyUSB0");
    EXPECT_EQ(doc["baud"], 1200);
    EXPECT_EQ(doc["proxyPort"], 8101);
    EXPECT_EQ(doc["proxyLan"], "192.168.1.20");
    i.endpoint.transport = InterfaceTransport::ble;
    EXPECT_EQ(ordered::parse(interface_config_row_json(i))["transport"], "ble");
}

TEST(RecordJson, DiagnosticAndFileRows) {
    // The middle dot stays a plain UTF-8 character in the output and is not turned into an escape.
    EXPECT_EQ(ax25_diagnostic_json({"12:00:00 UTC \u00b7 Reset", ""}),
              "{\"summary\":\"12:00:00 UTC \u00b7 Reset\",\"detail\":\"\"}");
    EXPECT_EQ(file_row_json("report (1).txt", 1024, 1700000000),
              "{\"name\":\"report (1).txt\",\"size\":1024,\"modified\":1700000000}");
}

TEST(RecordJson, TransferStatusComesFromTheManagersOwnForm) {
    EXPECT_EQ(slot_transfer_status(fake_yapp::Manager{}, 1), "{\"name\":\"a.txt\"}");
    EXPECT_TRUE(slot_has_transfer(fake_yapp::Manager{}, 1));
    // Slot 0 yields the text "null", and that counts as having no transfer.
    EXPECT_FALSE(slot_has_transfer(fake_yapp::Manager{}, 0));
    // Slot 1 would have a transfer with the other manager; here the type has no status form, so
    // the answer is "null" whatever the slot.
    EXPECT_EQ(slot_transfer_status(fake_yapp::WithoutStatus{}, 1), "null");
}

}  // namespace
}  // namespace xrn
