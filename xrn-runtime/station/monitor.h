// The station's writers of operator-visible lines: the monitor, the
// transmitted-frame lines and the AX.25 diagnostics ring.
//
// Each writer takes the station members it touches (the monitor History, the
// transmit counter, the diagnostics ring) and the wall-clock time, so that it
// stays testable without a whole station; the station's own wrappers pass
// its members and `unix_time_seconds()`.
//
// Thread safety: none; the members belong to the station and are used on
// the coordinator thread only. `utc_time_of_day` and `unix_time_seconds`
// are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "xrn-runtime/stores/history.h"

namespace xrn {

// Wall-clock seconds since 1970-01-01 UTC; a clock before 1970 counts as 0.
std::int64_t unix_time_seconds();

// "HH:MM:SS" of the UTC time of day (Unix time modulo 86400); all zero for
// a time before 1970.
std::string utc_time_of_day(std::int64_t unix_seconds);

// Monitor line kinds.
inline constexpr std::string_view kLogInfo = "info";
inline constexpr std::string_view kLogError = "error";
inline constexpr std::string_view kLogRx = "rx";
inline constexpr std::string_view kLogTx = "tx";

// Appends "HH:MM:SS {text}" to the monitor with the kind.
void station_log(History& monitor, std::string_view kind, std::string_view text,
                 std::int64_t unix_seconds);

// "{prefix}[{interface name}] {text}", the prefix "PROXY " for frames of a
// PROXY client.
std::string station_tx_line(std::string_view interface_name, std::string_view text,
                            bool from_proxy);

// One transmitted frame: `tx_frames` + 1, `count_tx` (the statistics'
// transmitted frame for the interface name; may be empty), then the "tx"
// monitor line of station_tx_line.
void station_log_tx(History& monitor, std::uint64_t& tx_frames,
                    const std::function<void(std::string_view interface_name)>& count_tx,
                    std::string_view interface_name, std::string_view text, bool from_proxy,
                    std::int64_t unix_seconds);

// One entry of the AX.25 diagnostics list shown by the API.
struct Ax25Diagnostics {
    std::string title;   // "HH:MM:SS UTC · {title}"
    std::string detail;  // may be empty

    friend bool operator==(const Ax25Diagnostics&, const Ax25Diagnostics&) = default;
};

inline constexpr std::size_t kAx25DiagnosticsMax = 100;

// Appends an entry, dropping the oldest while 100 are held.
void station_push_ax25_diagnostic(std::deque<Ax25Diagnostics>& diagnostics,
                                  std::string_view title, std::string_view detail,
                                  std::int64_t unix_seconds);

}  // namespace xrn
