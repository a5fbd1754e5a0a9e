// API commands of the settings view: the configuration as text and as a JSON
// object, checking and saving a new configuration text, and the four text
// templates.
//
// A saved configuration is applied in one of two ways. When it changes
// something the running sessions and links are built on (callsigns, AX.25
// parameters, the mailbox and YAPP switches, the interface list) a new
// station is built from the new text first, the file is written, and the new
// station takes the old one's place; that needs the owner's slot, so
// `config/save` is only carried out through the owner's entry of the router.
// Every other change is applied to the running station in place. Either way
// the write of station.conf is the last step that can fail: a refused text
// leaves the station, its configuration and the file as they were.
//
// The UI's text never changes the Telegram settings: they are carried over
// from the running configuration.
//
// Thread safety: coordinator thread only (called by the command router).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "xrn-runtime/base/command_channel.h"
#include "xrn-runtime/config/station_config.h"

namespace xrn {

struct Station;

inline constexpr std::string_view kApiConfigTooLarge = "Configuration exceeds 64 KiB";
inline constexpr std::string_view kApiConfigDisconnectFirst =
    "Disconnect terminal and MailBox sessions before saving configuration";
inline constexpr std::size_t kApiConfigMaxBytes = 65536;

// The ConfigDetails object (35 members; telegramTokenPresent always false).
std::string config_details_json(const StationConfig& config);

// Whether going from `running` to `fresh` needs a rebuilt station.
bool config_needs_rebuild(const StationConfig& running, const StationConfig& fresh);

// The settings a configuration text cannot change, copied from `running`.
void config_carry_over_fixed(StationConfig& fresh, const StationConfig& running);

// The kept configuration text, as plain text.
StationReply api_config(Station& station, StationRequest& request, std::uint64_t now_ms);
StationReply api_config_details(Station& station, StationRequest& request, std::uint64_t now_ms);
// {"requiresDisconnect":<bool>}; changes nothing.
StationReply api_config_check(Station& station, StationRequest& request, std::uint64_t now_ms);
// {"ok":true}. On the rebuild path `station` is replaced by the new station
// (the old one is dropped here); on every failure it stays as it was.
StationReply api_config_save(std::unique_ptr<Station>& station, StationRequest& request, std::uint64_t now_ms);
// ["welcome","goodbye","info","beacon"]
StationReply api_templates(Station& station, StationRequest& request, std::uint64_t now_ms);
StationReply api_templates_save(Station& station, StationRequest& request, std::uint64_t now_ms);

}  // namespace xrn
