// station.conf reader and writer: a table of texts with the record fields or
// the exact error they give, the check order, the interface list steps, the
// default file, the loaders, and round trips over generated configurations.
#include "xrn-runtime/config/station_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace xrn {
namespace {

namespace fs = std::filesystem;
using Check = std::function<void(const StationConfig&)>;

// Feeds configuration texts to the parser and compares the record or the exact error. Each
// accepted text is then written out and parsed again, and must give an equal record unless the
// case opts out. Generated texts repeat that round trip with random values, and a fixture with a
// temporary folder covers what the loaders add: the file's path, the key's name and the handling
// of a missing file.
struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: the parse must succeed and `check` holds
    // When left empty, the case still asserts that the text parses and survives the round trip, as
    // "telegram_chat_id=@hams" does.
    Check check = {};
    bool round_trip = true;  // false only for an interface made from an unchecked `tnc`
};

// Dereferences the result without a check, so it is meant only for literals that are valid
// callsigns.
Callsign call(const char* text) { return *parse_callsign(text); }

// Runs the cases in order. An ASSERT returns from this function, so a text that parses or fails
// against expectation ends the table, while a wrong message or field is recorded and the next case
// still runs.
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // Adds the case's name to each failure inside the loop. The check lambdas need this, since
        // they do not know which case they belong to.
        SCOPED_TRACE(c.name);
        const auto got = parse_station_config(c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(got.has_value()) << "parsed although " << c.error << " was expected";
            EXPECT_EQ(got.error(), c.error);
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error();
        if (c.check) c.check(*got);
        if (!c.round_trip) continue;
        // Every accepted text also survives the writer.
        const auto again = parse_station_config(format_station_config(*got));
        ASSERT_TRUE(again.has_value()) << again.error();
        // Compares the whole record, so a field that the writer drops or changes is caught without
        // a check of its own.
        EXPECT_EQ(*again, *got);
    }
}

TEST(StationConfig, KeysValuesAndMessages) {
    // Shared by the `beacon_to` cases. An empty `callsign` means none, but an empty `beacon_to` is
    // an error. SSID 16 gets this text, while an SSID that is no number gets "Invalid SSID".
    const std::string kCall = "Call must be 1-6 letters/digits with optional SSID 0-15";
    // Limits work in two ways. Some values are moved into range: `beacon_seconds` 30 becomes 600,
    // and `yapp_max_files` 0 becomes 1 and 250000 becomes 100000. Others are refused: `paclen` 0,
    // `retries` 31, and `beacon_seconds` 5, which is not raised like 30. A number above 64 bits
    // counts as no number, so its message differs from the range message. Duplicate keys are
    // refused even when the values agree or the key is otherwise ignored.
    run_cases({
        {"empty text", "", "",
         [](const StationConfig& c) {
             // An empty text does not give the bare defaults: the parser adds one interface named
             // "default" from the default `tnc` and `kiss_port`.
             StationConfig want = station_config_default();
             InterfaceConfig d;
             d.name = "default";
             // A tcp endpoint carries 9600 in its third field as well, and record equality
             // compares it, so it must be spelled out here.
             d.endpoint = {InterfaceTransport::tcp, "127.0.0.1:8001", 9600};
             want.interfaces = {d};
             EXPECT_EQ(c, want);
         }},
        {"comment cut and value trimmed", "myname = Jan Kowalski  # operator\n", "",
         [](const StationConfig& c) { EXPECT_EQ(c.myname, "Jan Kowalski"); }},
        {"unicode blanks trimmed", "myname=\xc2\xa0" "Ela\xe2\x80\x83\r\n", "",
         [](const StationConfig& c) { EXPECT_EQ(c.myname, "Ela"); }},
        {"myname 81 bytes", "myname=" + std::string(81, 'a'), "Operator name must be at most 80 bytes"},
        {"myname C1 control", "myname=a\xc2\x90" "b", "Operator name must be at most 80 bytes"},
        {"beacon_seconds 30 raised", "beacon_seconds=30", "",
         [](const StationConfig& c) { EXPECT_EQ(c.beacon_seconds, 600u); }},
        {"beacon_seconds 86400 kept", "beacon_seconds=86400", "",
         [](const StationConfig& c) { EXPECT_EQ(c.beacon_seconds, 86400u); }},
        {"beacon_seconds 5", "beacon_seconds=5", "Beacon interval must be 10-1440 minutes"},
        {"beacon_seconds 86401", "beacon_seconds=86401", "Beacon interval must be 10-1440 minutes"},
        {"beacon_seconds letters", "beacon_seconds=ten", "Invalid number for beacon_seconds"},
        {"paclen +128", "paclen=+128", "", [](const StationConfig& c) { EXPECT_EQ(c.paclen, 128u); }},
        {"paclen -1", "paclen=-1", "Invalid number for paclen"},
        {"paclen 0", "paclen=0", "paclen must be 1-256"},
        {"paclen 2^64", "paclen=18446744073709551616", "Invalid number for paclen"},
        {"retries 31", "retries=31", "retries must be 1-30"},
        {"kiss_port 16", "kiss_port=16", "kiss_port must be 0-15"},
        {"check_updates TRUE", "check_updates=TRUE", "check_updates must be true/false"},
        {"accept_incoming yes", "accept_incoming=yes", "accept_incoming must be true/false"},
        {"duplicate equal values", "myname=a\nmyname=a", "Duplicate config key: myname"},
        {"duplicate ignored key", "wl2k_call=X\nwl2k_call=Y", "Duplicate config key: wl2k_call"},
        {"ignored keys", "wl2k_enabled=whatever\nnotification_winlink_in-app=9\nwl2k_password_file=../x", ""},
        {"font_size 12 accepted", "font_size=12", "",
         [](const StationConfig& c) {
             // The value is checked against 6-36 but kept nowhere, so the record equals the one
             // from an empty text.
             auto d = *parse_station_config("");
             EXPECT_EQ(c, d);
         }},
        {"font_size 40", "font_size=40", "font_size must be 6-36 points"},
        {"locator upper-cased", "locator=jo92aa", "", [](const StationConfig& c) { EXPECT_EQ(c.locator, "JO92AA"); }},
        {"locator 4 chars", "locator=KO02", "", [](const StationConfig& c) { EXPECT_EQ(c.locator, "KO02"); }},
        {"locator field past R", "locator=JS92", "Locator must use Maidenhead form such as JO92aa"},
        {"locator subsquare past X", "locator=JO92ay", "Locator must use Maidenhead form such as JO92aa"},
        {"locator length 5", "locator=JO92a", "Locator must use Maidenhead form such as JO92aa"},
        {"language", "language=pt-br", "", [](const StationConfig& c) { EXPECT_EQ(c.language, "pt-br"); }},
        {"language upper", "language=PL", "Invalid language code"},
        {"language empty", "language=", "Invalid language code"},
        {"callsign lower", "callsign=sp5abc-3", "",
         [](const StationConfig& c) { EXPECT_EQ(c.callsign, call("SP5ABC-3")); }},
        {"callsign empty", "callsign=", "", [](const StationConfig& c) { EXPECT_FALSE(c.callsign); }},
        {"callsign bad ssid", "callsign=SP5ABC-x", "Invalid SSID"},
        {"beacon_to empty", "beacon_to=", kCall},
        {"beacon_to ssid 16", "beacon_to=ID-16", kCall},
        {"mail header colons removed", "mail_beacon_header=Mail For::", "",
         [](const StationConfig& c) { EXPECT_EQ(c.mail_beacon_header, "Mail For"); }},
        {"mail header only colon", "mail_beacon_header=:", "Invalid Mail Beacon header"},
        {"mail header inner colon", "mail_beacon_header=Mail: For", "Invalid Mail Beacon header"},
        {"mail header 65 bytes", "mail_beacon_header=" + std::string(65, 'm'), "Invalid Mail Beacon header"},
        {"yapp_max_files 0", "yapp_max_files=0", "", [](const StationConfig& c) { EXPECT_EQ(c.yapp_max_files, 1u); }},
        {"yapp_max_files 250000", "yapp_max_files=250000", "",
         [](const StationConfig& c) { EXPECT_EQ(c.yapp_max_files, 100000u); }},
        {"yapp_max_files letters", "yapp_max_files=many", "yapp_max_files must be a number"},
        {"yapp dir", "yapp_download_dir=/srv/yapp in", "",
         [](const StationConfig& c) { EXPECT_EQ(c.yapp_download_dir, "/srv/yapp in"); }},
        {"yapp dir too long", "yapp_download_dir=" + std::string(1025, 'd'),
         "YAPP download directory contains unsupported characters or exceeds 1024 bytes"},
        {"chat id negative", "telegram_chat_id=-100123", "",
         [](const StationConfig& c) { EXPECT_EQ(c.telegram_chat_id, "-100123"); }},
        {"chat id group", "telegram_chat_id=@hams", ""},
        {"chat id mixed", "telegram_chat_id=12a4", "Telegram chat id must be numeric or start with @"},
        {"chat id long", "telegram_chat_id=" + std::string(129, '1'),
         "Telegram chat id is too long or contains control characters"},
        {"token file parent", "telegram_token_file=../bot.token",
         "Telegram token filename must be a safe relative filename"},
        {"token file dotdot", "telegram_token_file=..", "Telegram token filename must be a safe relative filename"},
        {"token file empty", "telegram_token_file=", "",
         [](const StationConfig& c) { EXPECT_EQ(c.telegram_token_file, ""); }},
        {"notification in-app spelling", "notification_mailbox_in-app=false", "",
         [](const StationConfig& c) { EXPECT_FALSE(c.notifications[NotificationKind::mailbox].in_app); }},
        {"notification tnc group", "notification_tnc_sound=2", "",
         [](const StationConfig& c) {
             // The short kind "tnc" sets two kinds at once. The next case shows that the full name
             // "tnc_connected" sets only its own, and the other keeps its sound of 3.
             EXPECT_EQ(c.notifications[NotificationKind::tnc_connected].sound, 2);
             EXPECT_EQ(c.notifications[NotificationKind::tnc_disconnected].sound, 2);
         }},
        {"notification tnc_connected alone", "notification_tnc_connected_sound=0", "",
         [](const StationConfig& c) {
             EXPECT_EQ(c.notifications[NotificationKind::tnc_connected].sound, 0);
             EXPECT_EQ(c.notifications[NotificationKind::tnc_disconnected].sound, 3);
         }},
        {"notification connection group", "notification_connection_native=false", "",
         [](const StationConfig& c) {
             EXPECT_FALSE(c.notifications[NotificationKind::incoming_connection].native);
             EXPECT_FALSE(c.notifications[NotificationKind::outgoing_connection].native);
             // The "connection" group ends at incoming and outgoing connections; terminal messages
             // keep their default.
             EXPECT_TRUE(c.notifications[NotificationKind::terminal_message].native);
         }},
        {"notification telegram", "notification_critical_telegram=true", "",
         [](const StationConfig& c) { EXPECT_TRUE(c.notifications[NotificationKind::critical].telegram); }},
        {"notification sound 4", "notification_mailbox_sound=4", "notification_mailbox_sound must be 0-3"},
        {"notification sound word", "notification_mailbox_sound=loud", "notification_mailbox_sound must be 0-3"},
        {"notification bool", "notification_yapp_native=1", "notification_yapp_native must be true/false"},
        {"notification unknown kind", "notification_weather_native=true",
         "Invalid notification setting: notification_weather_native"},
        {"notification unknown channel", "notification_mailbox_colour=red",
         "Invalid notification setting: notification_mailbox_colour"},
        {"notification winlink other", "notification_winlink_popup=true",
         "Invalid notification setting: notification_winlink_popup"},
        {"timers t3 below t1", "t1_ms=4000\nt3_ms=3000", "Timers: t1_ms 1000-65535; t3_ms >= t1_ms and <= 3600000"},
        {"timers t1 999", "t1_ms=999", "Timers: t1_ms 1000-65535; t3_ms >= t1_ms and <= 3600000"},
        {"timers t3 too long", "t3_ms=3600001", "Timers: t1_ms 1000-65535; t3_ms >= t1_ms and <= 3600000"},
        {"modulo follows negotiation", "ax25_autonegotiation=false", "",
         [](const StationConfig& c) { EXPECT_FALSE(c.ax25_modulo_128); }},
        {"modulo given stays", "ax25_autonegotiation=false\nax25_modulo_128=true", "",
         [](const StationConfig& c) { EXPECT_TRUE(c.ax25_modulo_128); }},
        {"mailbox without callsign", "mailbox_enabled=true", "Enabled MailBox requires mailbox_callsign"},
        {"mailbox same callsign", "callsign=SP5ABC\nmailbox_callsign=sp5abc-0",
         "MailBox callsign must differ from station callsign"},
        {"mailbox other ssid", "callsign=SP5ABC\nmailbox_callsign=SP5ABC-1\nmailbox_enabled=true", "",
         [](const StationConfig& c) { EXPECT_EQ(c.mailbox_callsign, call("SP5ABC-1")); }},
        {"missing equals names line", "# first\n\nmyname=x\nnonsense\n", "Config line 4: expected key=value"},
        {"unknown key", "colour=blue", "Unknown config key: colour"},
        {"key case matters", "MyName=x", "Unknown config key: MyName"},
        {"invalid utf-8", "myname=\xff", "Config text is not valid UTF-8"},
    });
}

// Each text holds at least two faults, and the expected error shows which check runs first. The
// stages are the lines in file order, then the timers, then the interface list, then the mailbox
// checks. Moving a check between stages changes the message a user sees for the same text.
TEST(StationConfig, FirstErrorWins) {
    // Within the interface stage the order is the count, names and serial devices, the beacon
    // list, the proxies and the beacon profiles. Names and devices are checked together, one
    // interface after the other: when b repeats the COM1 of a and A repeats the name a, the device
    // of b comes second in the list and is reported before the name that comes third.
    run_cases({
        {"line errors in file order", "paclen=0\nretries=0", "paclen must be 1-256"},
        {"line error before timers", "t1_ms=1\ncolour=x", "Unknown config key: colour"},
        {"timers before interfaces", "t1_ms=1\ninterface_a=h:1,0\ninterface_A=h:2,0",
         "Timers: t1_ms 1000-65535; t3_ms >= t1_ms and <= 3600000"},
        {"interfaces before mailbox", "mailbox_enabled=true\nproxy_nowhere=9000",
         "TNC Proxy: unknown interface"},
        {"mailbox checks after interfaces", "callsign=A\nmailbox_callsign=A\ninterface_a=h:1,0\ninterface_A=h:2,0",
         "Interface names must be unique"},
        {"count before names", [] {
             // With the ten lines below this makes 11 interfaces. "A0" also clashes with "a0", yet
             // the count is reported first.
             std::string t = "interface_A0=h:999,0\n";
             for (int i = 0; i < 10; ++i) t += "interface_a" + std::to_string(i) + "=h:" + std::to_string(1000 + i) + ",0\n";
             return t;
         }(), "At most 10 TNC interfaces are supported"},
        {"name and device checks interface by interface", "interface_a=serial:COM1@9600,0\ninterface_b=serial:COM1@9600,0\ninterface_A=h:1,0",
         "A serial COM device can only be assigned to one TNC interface"},
        {"unique names before beacon list", "interface_a=h:1,0\ninterface_A=h:2,0\nbeacon_interfaces=zz",
         "Interface names must be unique"},
        {"beacon list before proxies", "interface_a=h:1,0\nbeacon_interfaces=zz\nproxy_q=9000",
         "beacon_interfaces contains an unknown interface"},
        {"proxy pool before loop", "interface_a=localhost:9000,0\nproxy_a=9000\nproxy_b=9001",
         "TNC Proxy: unknown interface"},
        {"loop before beacon profiles", "interface_a=localhost:9000,0\nproxy_a=9000\nbeacon_interface_q=true",
         "TNC Proxy: local TNC loop"},
        {"interface line checks in order", "interface_a=nohost,16,300", "KISS port must be 0-15"},
        {"endpoint checked last", "interface_a=nohost,0,1,maybe", "Interface enabled must be true/false"},
    });
}

TEST(StationConfig, InterfaceLinesAndList) {
    // Finds an interface by name because the list is ordered by priority and not by line. The
    // written return type matters: without it the lambda would return a copy.
    const auto iface = [](const StationConfig& c, const char* name) -> const InterfaceConfig& {
        for (const auto& i : c.interfaces) {
            if (i.name == name) return i;
        }
        ADD_FAILURE() << "no interface " << name;
        // Reached only after a recorded failure. A reference has to refer to something, and a
        // parsed record holds at least one interface.
        return c.interfaces.front();
    };
    run_cases({
        {"minimal line", "interface_main=127.0.0.1:8001,0", "",
         [](const StationConfig& c) {
             ASSERT_EQ(c.interfaces.size(), 1u);
             const auto& i = c.interfaces[0];
             EXPECT_EQ(i.name, "main");
             EXPECT_EQ(i.priority, 100);
             EXPECT_TRUE(i.enabled);
             EXPECT_EQ(i.description, "");
             // The writer fills in what the line left out: priority 100, enabled, and an empty
             // description after a last comma.
             const std::string text = format_station_config(c);
             // The leading line feed ties the match to the start of a line. These searches
             // therefore cannot hit the first line of the text, which is the callsign.
             EXPECT_NE(text.find("\ninterface_main=127.0.0.1:8001,0,100,true,\n"), std::string::npos);
             EXPECT_NE(text.find("\nbeacon_interface_main=true,\n"), std::string::npos);
             // With an interface in the list, the `tnc` line is left out; the parser would ignore
             // it next to interface lines anyway.
             EXPECT_EQ(text.find("tnc="), std::string::npos);
         }},
        {"full line, description keeps commas", "interface_r2=serial:/dev/ttyUSB0@115200 , 3 , 7 , false , a, b,c", "",
         [](const StationConfig& c) {
             // The value is split at the first four commas only, and the parts are trimmed. The
             // fifth part, "a, b,c", keeps its own commas and inner blank.
             const auto& i = c.interfaces[0];
             EXPECT_EQ(i.endpoint, (InterfaceEndpoint{InterfaceTransport::serial, "/dev/ttyUSB0", 115200}));
             EXPECT_EQ(i.kiss_port, 3);
             EXPECT_EQ(i.priority, 7);
             EXPECT_FALSE(i.enabled);
             EXPECT_EQ(i.description, "a, b,c");
             // The mirror holds the bare device, without the "serial:" prefix and the speed.
             EXPECT_EQ(c.tnc, "/dev/ttyUSB0");
             EXPECT_EQ(c.kiss_port, 3);
         }},
        {"repeated prefix stripped", "interface_interface_x=h:1,0", "",
         [](const StationConfig& c) { EXPECT_EQ(c.interfaces[0].name, "x"); }},
        {"description of 60 characters", "interface_a=h:1,0,1,true," + [] {
             std::string s;
             // Each step adds one two-byte character, so the description is 60 characters in 120
             // bytes. It is accepted, which shows that the limit counts characters and not bytes.
             for (int i = 0; i < 60; ++i) s += "\xc5\xbc";
             return s;
         }(), ""},
        {"description of 61 characters", "interface_a=h:1,0,1,true," + std::string(61, 'd'),
         "Interface description must be at most 60 characters"},
        {"name with dash", "interface_bad-name=h:1,0", "Interface name must be 1-16 ASCII letters, digits or _"},
        {"name empty", "interface_=h:1,0", "Interface name must be 1-16 ASCII letters, digits or _"},
        {"name 17", "interface_abcdefghijklmnopq=h:1,0", "Interface name must be 1-16 ASCII letters, digits or _"},
        {"one part", "interface_a=h:1", "Interface value must be endpoint,kiss_port[,priority[,enabled[,description]]]"},
        {"priority empty", "interface_a=h:1,0,,true", "Interface priority must be 0-255"},
        {"priority 256", "interface_a=h:1,0,256", "Interface priority must be 0-255"},
        {"COM without prefix is tcp", "interface_a=COM3,0", "Interface endpoint must be host:port"},
        {"serial COM", "interface_a=serial:COM3@9600,0", "",
         [](const StationConfig& c) {
             EXPECT_EQ(c.interfaces[0].endpoint, (InterfaceEndpoint{InterfaceTransport::serial, "COM3", 9600}));
         }},
        {"serial no speed", "interface_a=serial:COM3,0", "Serial interface must be serial:COMx@baud"},
        {"serial 9601", "interface_a=serial:COM3@9601,0", "Serial baud rate must be 1200-115200 from the supported list"},
        {"serial letters", "interface_a=serial:COM3@fast,0", "Serial baud rate must be a supported number"},
        {"serial empty speed", "interface_a=serial:COM3@,0", "Serial baud rate must be a supported number"},
        {"serial lower com", "interface_a=serial:com3@9600,0", "Serial device must be a COM port name such as COM3"},
        {"serial dotdot", "interface_a=serial:/dev/../etc/passwd@9600,0",
         "Serial device must be a COM port name such as COM3"},
        {"serial bare /dev/", "interface_a=serial:/dev/@9600,0", "Serial device must be a COM port name such as COM3"},
        {"serial blank", "interface_a=serial:/dev/tty S0@9600,0", "Serial device must be a COM port name such as COM3"},
        {"same serial device ignoring case", "interface_a=serial:/dev/ttyUSB0@9600,0\ninterface_b=serial:/dev/ttyusb0@9600,1",
         "A serial COM device can only be assigned to one TNC interface"},
        {"tcp port 0", "interface_a=host:0,0", "Interface endpoint must be host:port"},
        {"tcp empty host", "interface_a=:8001,0", "Interface endpoint must be host:port"},
        {"tcp ipv6-ish host", "interface_a=[::1]:8001,0", "",
         [](const StationConfig& c) { EXPECT_EQ(c.tnc, "[::1]:8001"); }},
        {"ble inline", "interface_a=ble:gatt:7b7D,0", "",
         [](const StationConfig& c) {
             // The "ble:" prefix is cut and the rest keeps its case. The 9600 is the same filler
             // as for tcp.
             EXPECT_EQ(c.interfaces[0].endpoint, (InterfaceEndpoint{InterfaceTransport::ble, "gatt:7b7D", 9600}));
         }},
        {"ble path", "interface_a=ble:/etc/xrn/tnc.json,0", ""},
        {"ble relative", "interface_a=ble:profiles/tnc.json,0", "Invalid BLE profile"},
        {"eleven interfaces", [] {
             // Names and ports all differ, so the count is the only fault.
             std::string t;
             for (int i = 0; i < 11; ++i) t += "interface_i" + std::to_string(i) + "=h:" + std::to_string(1000 + i) + ",0\n";
             return t;
         }(), "At most 10 TNC interfaces are supported"},
        {"names ignoring case", "interface_Main=h:1,0\ninterface_MAIN=h:2,0", "Interface names must be unique"},
        {"priority order is stable", "interface_a=ha:1,0,50\ninterface_b=hb:1,1,10\ninterface_c=hc:1,2,50", "",
         [](const StationConfig& c) {
             // b has the smallest number, 10, and comes first although it was written second. a
             // and c share 50 and stay in file order, so the sort must be stable.
             ASSERT_EQ(c.interfaces.size(), 3u);
             EXPECT_EQ(c.interfaces[0].name, "b");
             EXPECT_EQ(c.interfaces[1].name, "a");
             EXPECT_EQ(c.interfaces[2].name, "c");
             // The mirrors follow the first interface after sorting, not the first line of the
             // text.
             EXPECT_EQ(c.tnc, "hb:1");
             EXPECT_EQ(c.kiss_port, 1);
         }},
        {"unchecked tnc makes default", "tnc=not an endpoint\nkiss_port=4", "",
         [](const StationConfig& c) {
             // A `tnc` value is taken without an endpoint check, unlike the endpoint in an
             // interface line. The record is therefore valid, but the line written from it is not,
             // which is why this case turns the round trip off.
             ASSERT_EQ(c.interfaces.size(), 1u);
             EXPECT_EQ(c.interfaces[0].name, "default");
             EXPECT_EQ(c.interfaces[0].endpoint.text, "not an endpoint");
             EXPECT_EQ(c.interfaces[0].kiss_port, 4);
             // The writer turns it into an interface line, which is checked.
             const auto back = parse_station_config(format_station_config(c));
             ASSERT_FALSE(back);
             EXPECT_EQ(back.error(), "Interface endpoint must be host:port");
         },
         false},
        {"tnc ignored with interface lines", "tnc=x:1\ninterface_a=h:1,2", "",
         [](const StationConfig& c) { EXPECT_EQ(c.tnc, "h:1"); }},
        // TNC Proxy.
        {"proxy attached", "interface_a=h:1,0\nproxy_A=9000,172.31.0.1", "",
         [](const StationConfig& c) {
             EXPECT_EQ(c.interfaces[0].proxy_port, 9000);
             EXPECT_EQ(c.interfaces[0].proxy_lan, (std::array<std::uint8_t, 4>{172, 31, 0, 1}));
         }},
        {"proxy 1023", "interface_a=h:1,0\nproxy_a=1023", "TNC Proxy: TCP port 1024-65535"},
        {"proxy public address", "interface_a=h:1,0\nproxy_a=9000,8.8.8.8", "TNC Proxy: private LAN IPv4 required"},
        {"proxy loopback address", "interface_a=h:1,0\nproxy_a=9000,127.0.0.1", "TNC Proxy: private LAN IPv4 required"},
        {"proxy 172.32", "interface_a=h:1,0\nproxy_a=9000,172.32.0.1", "TNC Proxy: private LAN IPv4 required"},
        {"proxy parts not trimmed", "interface_a=h:1,0\nproxy_a=9000 ,10.0.0.1", "TNC Proxy: TCP port 1024-65535"},
        {"proxy duplicate name", "interface_a=h:1,0\nproxy_a=9000\nproxy_A=9001", "Duplicate TNC Proxy"},
        {"proxy duplicate port", "interface_a=h:1,0\ninterface_b=h:2,0\nproxy_a=9000\nproxy_b=9000",
         "TNC Proxy: duplicate TCP port"},
        {"proxy unknown", "interface_a=h:1,0\nproxy_b=9000", "TNC Proxy: unknown interface"},
        {"proxy loop localhost", "interface_a=LocalHost:8001,0\nproxy_a=8001", "TNC Proxy: local TNC loop"},
        {"proxy loop other interface", "interface_a=127.0.0.9:+8001,0\ninterface_b=h:2,0\nproxy_b=8001",
         "TNC Proxy: local TNC loop"},
        {"proxy loop lan address", "interface_a=192.168.1.5:8001,0\ninterface_b=h:2,0\nproxy_b=8001,192.168.1.5",
         "TNC Proxy: local TNC loop"},
        {"proxy other port passes", "interface_a=localhost:8001,0\nproxy_a=8002", ""},
        {"proxy remote host passes", "interface_a=tnc.lan:8001,0\nproxy_a=8001", ""},
        // Beacon settings.
        {"beacon_interfaces ALL", "interface_a=h:1,0\ninterface_b=h:2,0\nbeacon_interfaces=ALL", "",
         [](const StationConfig& c) {
             // "ALL" is accepted in any case and stands for the whole list, not for an interface
             // of that name.
             EXPECT_TRUE(c.interfaces[0].beacon_enabled);
             EXPECT_TRUE(c.interfaces[1].beacon_enabled);
         }},
        {"beacon_interfaces empty", "interface_a=h:1,0\ninterface_b=h:2,0\nbeacon_interfaces=\nbeacon_interface_b=true", "",
         [=](const StationConfig& c) {
             // An empty list turns beacons off on every interface, then the profile line turns b
             // on again. Profiles are applied after the list, so they win.
             EXPECT_FALSE(iface(c, "a").beacon_enabled);
             EXPECT_TRUE(iface(c, "b").beacon_enabled);
         }},
        {"beacon_interfaces list and path", "interface_a=h:1,0\ninterface_b=h:2,0\ninterface_c=h:3,0\n"
                                            "beacon_interfaces= A , c\nbeacon_path=wide1-1  WIDE2-2", "",
         [=](const StationConfig& c) {
             // Entries are trimmed and matched without regard to case. An interface that is not
             // listed is turned off.
             EXPECT_TRUE(iface(c, "a").beacon_enabled);
             EXPECT_FALSE(iface(c, "b").beacon_enabled);
             EXPECT_TRUE(iface(c, "c").beacon_enabled);
             const std::vector<Callsign> path = {call("WIDE1-1"), call("WIDE2-2")};
             // The shared path also goes to b, whose beacons are off. Calls are upper-cased, and
             // two blanks between them count as one separator.
             EXPECT_EQ(iface(c, "b").beacon_path, path);
         }},
        {"beacon_interfaces unknown", "interface_a=h:1,0\nbeacon_interfaces=a,b",
         "beacon_interfaces contains an unknown interface"},
        {"beacon_interfaces empty entry", "interface_a=h:1,0\nbeacon_interfaces=a,",
         "beacon_interfaces contains an unknown interface"},
        {"beacon_interfaces duplicate", "interface_a=h:1,0\nbeacon_interfaces=a,A",
         "beacon_interfaces contains a duplicate interface"},
        {"beacon path nine", "beacon_path=A B C D E F G H I", "Beacon path allows at most 8 digipeaters"},
        {"beacon path bad call", "beacon_path=A B-x", "Invalid SSID"},
        {"beacon profile", "interface_a=h:1,0\nbeacon_interface_a=false,relay wide2-1\nbeacon_path=X", "",
         [](const StationConfig& c) {
             // The profile's path replaces the shared path "X"; the two are not joined.
             EXPECT_FALSE(c.interfaces[0].beacon_enabled);
             const std::vector<Callsign> path = {call("RELAY"), call("WIDE2-1")};
             EXPECT_EQ(c.interfaces[0].beacon_path, path);
         }},
        {"beacon profile bool", "interface_a=h:1,0\nbeacon_interface_a=yes", "Beacon interface enabled must be true/false"},
        {"beacon profile name", "interface_a=h:1,0\nbeacon_interface_a-b=true", "Invalid beacon interface name"},
        {"beacon profile duplicate", "interface_a=h:1,0\nbeacon_interface_a=true\nbeacon_interface_A=true",
         "Duplicate beacon interface profile"},
        {"beacon profile unknown", "interface_a=h:1,0\nbeacon_interface_b=true",
         "beacon_interface_ contains an unknown interface"},
    });
}

TEST(StationConfig, DefaultFileGivesTheFreshStation) {
    const std::string_view text = kStationConfigDefaultText;
    // The text ends in two line feeds, so the 24th line is the empty one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 24);
    EXPECT_TRUE(text.ends_with("yapp_auto_cleanup=false\n\n"));
    const auto got = parse_station_config(text);
    ASSERT_TRUE(got) << got.error();
    // Starts from the record defaults and changes two switches. Equality then proves that the
    // other lines of the default file repeat the defaults, so changing a default without changing
    // the file fails here.
    StationConfig want = station_config_default();
    want.beacon_enabled = false;
    want.digipeat_enabled = false;
    InterfaceConfig d;
    d.name = "default";
    d.endpoint = {InterfaceTransport::tcp, "127.0.0.1:8001", 9600};
    want.interfaces = {d};
    EXPECT_EQ(*got, want);
    EXPECT_FALSE(got->callsign);
}

TEST(StationConfig, WriterOrderAndKeysNeverWritten) {
    // Keys such as `font_size` and `wl2k_call` are read but not written back. `beacon_path` and
    // `beacon_interfaces` are not written under their own names either: their effect moves into
    // the beacon line of each interface. Interface b is written first but has the larger priority
    // number, so a must lead in the output.
    const auto parsed = parse_station_config(
        "font_size=10\nbeacon_path=WIDE1-1\nbeacon_interfaces=all\nwl2k_call=X\n"
        "interface_b=h:2,0,20\nproxy_b=9000,10.1.2.3\ninterface_a=h:1,0,10\n");
    ASSERT_TRUE(parsed) << parsed.error();
    const std::string text = format_station_config(*parsed);
    std::vector<std::string> keys;
    std::istringstream in(text);
    // Keeps the part before the first "=", so the values play no role in the order check.
    for (std::string l; std::getline(in, l);) keys.push_back(l.substr(0, l.find('=')));
    const std::vector<std::string> head = {
        "callsign", "myname", "locator", "language", "check_updates", "welcome_enabled", "goodbye_enabled",
        "remote_commands", "beacon_enabled", "beacon_seconds", "beacon_to", "digipeat_enabled", "t1_ms", "t3_ms",
        "retries", "paclen", "accept_incoming", "ax25_autonegotiation", "ax25_modulo_128", "mailbox_enabled",
        "mail_beacon", "mail_beacon_on_new", "mail_beacon_header", "mailbox_callsign", "yapp_enabled",
        "yapp_auto_receive", "yapp_ask_location", "yapp_download_dir", "yapp_max_files", "yapp_auto_cleanup",
        "telegram_enabled", "telegram_chat_id", "telegram_token_file"};
    // 33 general keys, then 44 notification keys, then 5 lines for the two interfaces. The 44 are
    // 11 kinds with 4 settings each, so they fill the positions 33 to 76 and the interfaces start
    // at 77.
    ASSERT_EQ(keys.size(), 33u + 44u + 5u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 33), head);
    EXPECT_EQ(keys[33], "notification_application_started_in_app");
    // Position 36 is the fourth setting of the first kind, which shows that a kind's settings stay
    // together and end with the sound.
    EXPECT_EQ(keys[36], "notification_application_started_sound");
    EXPECT_EQ(keys[76], "notification_critical_sound");
    // Within one interface the proxy line stands between the interface line and its beacon line.
    // Interface a has no proxy and so no such line.
    const std::vector<std::string> tail = {"interface_a", "beacon_interface_a", "interface_b", "proxy_b",
                                           "beacon_interface_b"};
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 77, keys.end()), tail);
    EXPECT_NE(text.find("\nproxy_b=9000,10.1.2.3\n"), std::string::npos);
    EXPECT_NE(text.find("\nbeacon_interface_a=true,WIDE1-1\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n"));
}

TEST(StationConfig, RecordWithoutInterfacesWritesTncLines) {
    // A record made by hand may have an empty interface list, which a parsed one cannot. The
    // writer then falls back to the `tnc` and `kiss_port` lines.
    StationConfig c = station_config_default();
    c.tnc = "tnc.lan:8100";
    c.kiss_port = 2;
    const std::string text = format_station_config(c);
    EXPECT_TRUE(text.ends_with("\ntnc=tnc.lan:8100\nkiss_port=2\n"));
    const auto back = parse_station_config(text);
    ASSERT_TRUE(back) << back.error();
    // The parser turns the two lines into one interface, so the record read back differs from `c`
    // and the fields are compared one by one.
    ASSERT_EQ(back->interfaces.size(), 1u);
    EXPECT_EQ(back->interfaces[0].endpoint.text, "tnc.lan:8100");
    EXPECT_EQ(back->interfaces[0].kiss_port, 2);
}

// Random but well-formed configurations: every key with a random legal
// value, interfaces with random endpoints, proxies and beacon profiles.
std::string generate_config(std::mt19937& rng) {
    auto pick = [&](std::initializer_list<const char*> xs) {
        // The list must not be empty, or the upper bound would wrap around.
        std::uniform_int_distribution<std::size_t> d(0, xs.size() - 1);
        return std::string(*(xs.begin() + d(rng)));
    };
    // Both bounds are included, and `lo` must not be above `hi`.
    auto num = [&](std::uint64_t lo, std::uint64_t hi) {
        return std::to_string(std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng));
    };
    auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; };
    auto boolean = [&] { return std::string(coin() ? "true" : "false"); };
    std::vector<std::string> ls;
    // The line is built before the coin is tossed, so its random values are drawn even when the
    // line is dropped.
    auto maybe = [&](std::string line) {
        if (coin()) ls.push_back(std::move(line));
    };
    maybe("callsign=" + pick({"", "sp5abc", "N0CALL-15", "a1-+3"}));
    maybe("myname=" + pick({"", "Jan", "Zażółć gęślą", "x = y"}));
    maybe("locator=" + pick({"", "jo92aa", "KO02", "rr99xx"}));
    maybe("language=" + pick({"en", "pl", "pt-br", "-"}));
    // `mailbox_enabled` is left out of this list on purpose of validity: it needs a
    // `mailbox_callsign`, and that line may be dropped or empty.
    for (const char* k : {"check_updates", "welcome_enabled", "goodbye_enabled", "remote_commands", "beacon_enabled",
                          "digipeat_enabled", "accept_incoming", "ax25_autonegotiation", "ax25_modulo_128",
                          "mail_beacon", "mail_beacon_on_new", "yapp_enabled", "yapp_auto_receive",
                          "yapp_ask_location", "yapp_auto_cleanup", "telegram_enabled"}) {
        maybe(std::string(k) + "=" + boolean());
    }
    maybe("beacon_seconds=" + num(10, 86400));
    maybe("beacon_to=" + pick({"BEACON", "id", "CQ-1"}));
    const auto t1 = std::uniform_int_distribution<std::uint64_t>(1000, 65535)(rng);
    maybe("t1_ms=" + std::to_string(t1));
    // Written every time, with a lower bound that holds whether or not the `t1_ms` line was kept.
    // If 2000 was drawn for t1 but its line dropped, the default of 5000 applies, and a t3 of 3000
    // would fail the timer check.
    ls.push_back("t3_ms=" + num(std::max<std::uint64_t>(t1, 5000), 3600000));
    maybe("retries=+" + num(1, 30));
    maybe("paclen=" + num(1, 256));
    maybe("font_size=" + num(6, 36));
    maybe("mail_beacon_header=" + pick({"Mail For:", "Post", " Mail  ::"}));
    maybe("mailbox_callsign=" + pick({"", "sp5bbs-1", "MBX"}));
    maybe("yapp_download_dir=" + pick({"", "/srv/in", "C:\\Users\\op\\YAPP"}));
    maybe("yapp_max_files=" + num(0, 300000));
    maybe("telegram_chat_id=" + pick({"", "-1001", "@club", "42"}));
    maybe("telegram_token_file=" + pick({"", "bot.token", "a_b-c"}));
    // Key and value are drawn independently, so a sound may get "true" and a switch may get "3".
    // Two of the four values fit each key, so half of these lines make the parser refuse the text,
    // which the round-trip test allows for.
    maybe("notification_" + pick({"mailbox_in-app", "tnc_sound", "connection_native", "critical_telegram",
                                  "mheard_new_station_sound", "yapp_in_app"}) + "=" + pick({"true", "false", "0", "3"}));
    maybe("wl2k_via=" + pick({"", "anything"}));
    const int n = std::uniform_int_distribution<int>(0, 4)(rng);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        // The index at the end keeps names distinct even without regard to case, whichever prefix
        // is drawn.
        const std::string name = pick({"a", "B", "tnc_", "x1"}) + std::to_string(i);
        names.push_back(name);
        std::string value = pick({"tnc.lan:8001", "10.0.0.2:+8100", "serial:/dev/ttyUSB", "serial:COM", "ble:gatt:7b7d",
                                  "ble:/etc/p.json"});
        // Adds the index to the device as well, because two interfaces may not share a serial
        // device: "serial:/dev/ttyUSB" becomes "serial:/dev/ttyUSB1@9600" for index 1.
        if (value.starts_with("serial:")) value += std::to_string(i) + "@" + pick({"1200", "9600", "115200"});
        value += "," + num(0, 15);
        // The coins are nested because the optional parts go by position: a switch needs a
        // priority before it, and a description needs both.
        if (coin()) {
            value += "," + num(0, 255);
            if (coin()) {
                value += "," + boolean();
                if (coin()) value += "," + pick({"", "roof, east", "Żuraw"});
            }
        }
        ls.push_back("interface_" + name + "=" + value);
        // The ports 9000 to 9003 differ from one another and from the 8001 and 8100 of the
        // endpoints, so neither the duplicate check nor the loop check is triggered.
        if (coin()) ls.push_back("proxy_" + name + "=" + std::to_string(9000 + i) + (coin() ? ",192.168.0.7" : ""));
        if (coin()) ls.push_back("beacon_interface_" + name + "=" + boolean() + (coin() ? ",wide1-1 RELAY" : ""));
    }
    maybe("beacon_path=" + pick({"", "WIDE1-1", "A B C"}));
    // The name is appended without a comma. An empty pick gives a valid list of one, while "all"
    // with a name gives something like "alla0", an unknown interface, and the text is refused.
    if (!names.empty()) maybe("beacon_interfaces=" + pick({"all", ""}) + (coin() ? names[0] : ""));
    // A proxy or beacon line can now stand before the interface it names, so the parser has to
    // collect such lines first and resolve the names at the end.
    std::shuffle(ls.begin(), ls.end(), rng);
    std::string text;
    for (const auto& l : ls) text += l + (coin() ? "\r\n" : "\n");
    return text;
}

TEST(StationConfig, RoundTripOverGeneratedConfigurations) {
    // The fixed seed repeats the same texts from run to run. The standard leaves the distributions
    // to the library, so another standard library may produce other texts from it.
    std::mt19937 rng(20240601);
    int parsed = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string text = generate_config(rng);
        const auto first = parse_station_config(text);
        // Refused texts are expected here, since the generator can produce invalid lines. The test
        // is about what the parser accepts.
        if (!first) continue;
        ++parsed;
        const auto again = parse_station_config(format_station_config(*first));
        ASSERT_TRUE(again) << again.error() << "\n--- input ---\n" << text;
        ASSERT_EQ(*again, *first) << text;
    }
    // Keeps the skip above from emptying the test: more than half of the 2000 texts must have gone
    // through the round trip.
    EXPECT_GT(parsed, 1000);
}

// Gives the loader tests real files in a temporary folder of their own, which is removed
// afterwards.
class StationConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "xrn-stcfg-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // This overload reports through `ec` and does not throw, so a folder that cannot be
        // removed does not fail the test.
        fs::remove_all(dir_, ec);
    }
    std::string write(const std::string& name, const std::string& text) {
        const auto p = dir_ / name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned. An existing file of that name is replaced.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    fs::path dir_;
};

TEST_F(StationConfigFile, LoadersReportPathOrPassParseErrors) {
    const std::string missing = (dir_ / "station.conf").string();
    auto r = load_station_config(missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), missing + ": No such file or directory");
    r = load_station_config_or_default(missing);
    ASSERT_TRUE(r);
    // The missing file gives the bare defaults with an empty interface list, not the "default"
    // interface that parsing an empty text adds. A caller that needs an interface cannot count on
    // one here.
    EXPECT_EQ(*r, station_config_default());

    // Only a missing file is replaced by the defaults. A path that exists but cannot be read as a
    // file is still an error.
    r = load_station_config_or_default(dir_.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), dir_.string() + ": Is a directory");

    // Parse errors name the file, and the key when the text does not already.
    const struct {
        // The loader adds the key only where the message lacks it: "Invalid language code" becomes
        // "language: Invalid language code", while "paclen must be 1-256" names its key already.
        // Errors of a whole line or of the timers belong to no single key and get just the path.
        std::string text;
        std::string error;  // after "PATH: "
    } faults[] = {
        {"paclen=0\n", "paclen must be 1-256"},
        {"callsign=N0CALL\nbroken line\n", "Config line 2: expected key=value"},
        {"language=EN\n", "language: Invalid language code"},
        {"callsign=N0CALL\ncallsign=N0CALL\n", "Duplicate config key: callsign"},
        {"colour=red\n", "Unknown config key: colour"},
        {"t1_ms=70000\n", "Timers: t1_ms 1000-65535; t3_ms >= t1_ms and <= 3600000"},
    };
    for (const auto& f : faults) {
        // The same file is overwritten for each fault, so the path in the message stays the same
        // and only the text after it changes.
        const std::string path = write("bad.conf", f.text);
        r = load_station_config(path);
        ASSERT_FALSE(r) << f.text;
        EXPECT_EQ(r.error(), path + ": " + f.error);
    }
    // The text parser, which the API's editor uses, keeps the bare texts.
    EXPECT_EQ(parse_station_config("language=EN\n").error(), "Invalid language code");

    // One byte-order mark at the start is skipped, in the file and the text.
    const std::string marked = write("bom.conf", "\xEF\xBB\xBF" "callsign=N0CALL\nlanguage=pl\n");
    // The first key must be recognised here. If the mark were kept, it would become part of
    // "callsign" and the key would be unknown.
    r = load_station_config(marked);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->callsign, call("N0CALL"));
    EXPECT_EQ(r->language, "pl");
    EXPECT_TRUE(parse_station_config("\xEF\xBB\xBF" "callsign=N0CALL\n").has_value());
    // A mark at the start of a later line is ordinary text and stays in the key, as the error
    // shows.
    EXPECT_EQ(parse_station_config("callsign=N0CALL\n\xEF\xBB\xBF" "myname=x\n").error(),
              "Unknown config key: \xEF\xBB\xBF" "myname");

    // The byte C3 announces a two-byte character, but 28 cannot continue one, so the text is not
    // valid UTF-8.
    const std::string binary = write("bin.conf", "myname=\xc3\x28\n");
    r = load_station_config(binary);
    ASSERT_FALSE(r);
    // The loader finds this before the text reaches the parser, whose own message for invalid
    // UTF-8 is "Config text is not valid UTF-8".
    EXPECT_EQ(r.error(), binary + ": stream did not contain valid UTF-8");

    r = load_station_config(write("good.conf", std::string(kStationConfigDefaultText)));
    ASSERT_TRUE(r) << r.error();
    // The record default is true, so false proves that the values came from the file and not from
    // a fallback.
    EXPECT_FALSE(r->beacon_enabled);
}

}  // namespace
}  // namespace xrn
