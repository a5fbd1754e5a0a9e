// The config layer (xrn-runtime/config/): station.conf and web.conf, their
// key tables and texts, the interface and BLE profile specifications, the
// notification settings and the translation catalogs. It may use base/.
//
// The station configuration: the record, its defaults, the station.conf
// reader and writer, and the commented default file.
//
// `parse_station_config` is the only source of the `StationConfig` the
// station runs with: it applies the lines in order, stops at the first error
// and runs the cross-key checks (one UTF-8 byte-order mark at the start of
// the text is skipped), so a parsed record always holds 1 to 10
// interfaces in priority order with `tnc`/`kiss_port` mirroring the first.
// `format_station_config` writes a text that parses back to the same record
// (except an interface made from an unchecked `tnc` text). Pure functions
// except the two loaders, which read one file; safe for concurrent use.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xrn-runtime/base/callsign.h"
#include "xrn-runtime/config/interface_spec.h"
#include "xrn-runtime/config/notifications.h"

namespace xrn {

struct StationConfig {
    std::optional<Callsign> callsign;
    std::string myname;
    std::string locator;  // empty, or 4/6-character Maidenhead, upper case
    std::string language = "en";
    bool check_updates = true;
    bool welcome_enabled = true;
    bool goodbye_enabled = true;
    bool remote_commands = true;
    bool beacon_enabled = true;
    std::uint64_t beacon_seconds = 600;  // 600..86400
    Callsign beacon_to{"BEACON", 0};
    bool digipeat_enabled = true;
    std::uint64_t t1_ms = 5000;    // 1000..65535
    std::uint64_t t3_ms = 180000;  // t1_ms..3600000
    std::uint8_t retries = 10;     // 1..30
    std::uint64_t paclen = 128;    // 1..256
    bool accept_incoming = true;
    bool ax25_autonegotiation = true;
    bool ax25_modulo_128 = true;
    bool mailbox_enabled = false;
    bool mail_beacon = false;
    bool mail_beacon_on_new = false;
    std::string mail_beacon_header = "Mail For";
    std::optional<Callsign> mailbox_callsign;
    bool yapp_enabled = false;
    bool yapp_auto_receive = false;
    bool yapp_ask_location = false;
    std::string yapp_download_dir;
    std::uint64_t yapp_max_files = 1000;  // 1..100000
    bool yapp_auto_cleanup = false;
    bool telegram_enabled = false;
    std::string telegram_chat_id;
    std::string telegram_token_file = "telegram.bot-token";
    NotificationSettings notifications = notification_settings_default();
    std::string tnc = "127.0.0.1:8001";  // mirror of interfaces[0].endpoint.text
    std::uint8_t kiss_port = 0;          // mirror of interfaces[0].kiss_port
    std::vector<InterfaceConfig> interfaces;

    friend bool operator==(const StationConfig&, const StationConfig&) = default;
};

// The record defaults, with an empty interface list.
StationConfig station_config_default();

std::expected<StationConfig, std::string> parse_station_config(std::string_view text);

// Read failures: "PATH: <system error>"; parse errors name the file and, when
// their text does not already, the key: "PATH: KEY: text" or "PATH: text".
std::expected<StationConfig, std::string> load_station_config(const std::string& path);
// As load_station_config, but a missing file gives station_config_default().
std::expected<StationConfig, std::string> load_station_config_or_default(const std::string& path);

std::string format_station_config(const StationConfig& config);

// The commented file the runtime writes when station.conf is missing
// (24 lines, the last one empty). It parses to a station without a callsign,
// beacons and digipeating off, and one interface "default" at 127.0.0.1:8001.
inline constexpr std::string_view kStationConfigDefaultText =
    "# Corvanth Station - configure callsign and TNC before radio operation\n"
    "# callsign=N0CALL-1\n"
    "myname=\n"
    "language=en\n"
    "accept_incoming=true\n"
    "ax25_autonegotiation=true\n"
    "ax25_modulo_128=true\n"
    "paclen=128\n"
    "t1_ms=5000\n"
    "t3_ms=180000\n"
    "retries=10\n"
    "digipeat_enabled=false\n"
    "beacon_enabled=false\n"
    "beacon_seconds=600\n"
    "beacon_to=BEACON\n"
    "welcome_enabled=true\n"
    "goodbye_enabled=true\n"
    "remote_commands=true\n"
    "mailbox_enabled=false\n"
    "yapp_enabled=false\n"
    "yapp_auto_receive=false\n"
    "yapp_max_files=1000\n"
    "yapp_auto_cleanup=false\n"
    "\n";

}  // namespace xrn
