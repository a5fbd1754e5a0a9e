// Beacons of the automation: the frame of one beacon and the periodic step
// of the automation's tick. The public beacon operations (send, now,
// deferred) are declared with the rest of the automation in automation.h.
//
// Thread safety: none; coordinator thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "xrn-runtime/base/ax25_frame.h"
#include "xrn-runtime/base/callsign.h"
#include "xrn-runtime/services/automation.h"

namespace xrn {

inline constexpr std::size_t kBeaconMaxBytes = 256;
inline constexpr std::string_view kBeaconTooLong = "Beacon skipped: expanded text exceeds 256 bytes";
inline constexpr std::string_view kNoBeaconInterface = "No beacon-enabled interface is connected";

// A UI command frame with PID 0xF0 over the path (none: direct).
Ax25Frame beacon_frame(const Callsign& destination, const Callsign& source, std::span<const Callsign> path,
                       std::string_view text);

// The periodic beacon at the end of the tick. While no interface is
// connected, or the station is stopping, the interval keeps restarting, so
// the first beacon goes out one interval after an interface came up. A
// failed beacon becomes an error line of slot 0's history.
LinkEvents automation_beacon_step(AutomationState& state, SessionTable& table,
                                  std::span<const AutomationInterface> interfaces, std::uint64_t now_ms,
                                  bool stopping);

}  // namespace xrn
