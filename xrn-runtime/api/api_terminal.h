// API commands of the terminal: open and close AX.25 sessions in the 8
// terminal slots, send lines on them, send unconnected UI frames, clear a
// slot's history, send the beacon now, and read the AX.25 diagnostics and
// the monitor as plain text.
//
// Each command checks its fields in a fixed order (the first failing check
// answers), calls the session table or the automation, and lets the station
// carry out the resulting link events before it answers. Whatever a step
// before a failing one changed stays changed.
//
// Thread safety: coordinator thread only (called by the command router).
#pragma once

#include <cstdint>
#include <string_view>

#include "xrn-runtime/base/command_channel.h"

namespace xrn {

struct Station;

inline constexpr std::string_view kApiYappActive = "A YAPP transfer is active";
inline constexpr std::string_view kApiMessageSize = "Message must contain 1\u20134096 UTF-8 bytes";
inline constexpr std::string_view kApiNotConnected = "Session is not connected";
inline constexpr std::string_view kApiBroadcastPath = "Broadcast path allows at most 8 digipeaters";
inline constexpr std::string_view kApiBroadcastSize = "Broadcast message must contain 1-256 UTF-8 bytes";
inline constexpr std::string_view kApiConnectSelf = "The station cannot connect to its own callsign";

inline constexpr std::size_t kApiSendMaxBytes = 4096;
inline constexpr std::size_t kApiBroadcastMaxBytes = 256;
inline constexpr std::size_t kApiBroadcastMaxHops = 8;

// {"session":N}
StationReply api_connect(Station& station, StationRequest& request, std::uint64_t now_ms);
StationReply api_disconnect(Station& station, StationRequest& request, std::uint64_t now_ms);
StationReply api_disconnect_all(Station& station, StationRequest& request, std::uint64_t now_ms);
StationReply api_send(Station& station, StationRequest& request, std::uint64_t now_ms);
StationReply api_broadcast(Station& station, StationRequest& request, std::uint64_t now_ms);
StationReply api_clear(Station& station, StationRequest& request, std::uint64_t now_ms);
StationReply api_beacon(Station& station, StationRequest& request, std::uint64_t now_ms);
// [{"summary":..,"detail":..},...], oldest first.
StationReply api_diagnostics_ax25(Station& station, StationRequest& request, std::uint64_t now_ms);
// The monitor as plain text ("text/plain; charset=utf-8").
StationReply api_monitor_export(Station& station, StationRequest& request, std::uint64_t now_ms);

}  // namespace xrn
