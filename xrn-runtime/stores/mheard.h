// The stores layer (xrn-runtime/stores/): what the station keeps between
// runs and in its rings: MHeard, the daily statistics, the text histories,
// the operator account with its password hashes, and the random bytes they
// draw on. It may use config/ and base/.
//
// MHeard: the stations heard recently, one entry per callsign, interface and
// KISS port, newest first, at most 256. Recording a frame moves its entry to
// the front and tells whether the source is a new station (not heard on any
// interface in the last 3 hours). The list is kept in "mheard.dat" (7
// TAB-separated fields a line); loading skips bad or stale lines and never
// fails.
//
// Times come in as parameters: the station's monotonic milliseconds and the
// Unix time in seconds, so the 3-hour rules are testable without waiting.
//
// Thread safety: none; the list belongs to the station and is used on the
// coordinator thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xrn-runtime/base/ax25_frame.h"
#include "xrn-runtime/base/callsign.h"
#include "xrn-runtime/base/unix_time.h"

namespace xrn {

inline constexpr std::size_t kMHeardMaxEntries = 256;
// A station not heard for this long counts as new, and its file line as stale.
inline constexpr std::uint64_t kMHeardRecentSeconds = 10800;
inline constexpr std::size_t kMHeardPreviewChars = 4096;
inline constexpr std::string_view kMHeardPreviewTruncated = " [preview truncated / podgl\u0105d skr\u00f3cony]";

struct MHeardHop {
    Callsign call;
    bool repeated = false;

    friend bool operator==(const MHeardHop&, const MHeardHop&) = default;
};

struct MHeardEntry {
    Callsign call;                // source of the frames
    Callsign destination;         // of the last frame
    std::vector<MHeardHop> via;   // digipeater path of the last frame
    std::string last_frame;       // monitor line, LF, preview; empty when read from the file
    std::uint64_t interface = 0;  // index in the station's interface list
    std::uint64_t frames = 0;     // saturating
    std::uint64_t heard_at_ms = 0;  // station monotonic ms; 0 when read from the file
    std::uint64_t last_heard = 0;   // Unix seconds
    bool restored = false;          // read from the file and not heard since
    std::uint8_t port = 0;          // KISS port

    friend bool operator==(const MHeardEntry&, const MHeardEntry&) = default;
};

using MHeardList = std::deque<MHeardEntry>;

// Records a received frame; true when its source is a new station. A frame
// from `own` (same call and SSID) changes nothing and gives false.
bool mheard_record(MHeardList& list, const Ax25Frame& frame, std::uint8_t port, std::uint64_t interface,
                   const Callsign& own, std::uint64_t monotonic_ms, std::uint64_t unix_now = unix_time_now());

// Reads mheard.dat; a missing or unreadable file gives an empty list.
MHeardList load_mheard(const std::string& path, std::uint64_t unix_now, std::uint64_t interface_count);

// Writes mheard.dat atomically. Error: "PATH: system text".
std::expected<void, std::string> save_mheard(const MHeardList& list, const std::string& path);

// The file text of the list (newest first, one LF-ended line per entry).
std::string format_mheard_file(const MHeardList& list);

// Information field as text: invalid UTF-8 as U+FFFD, at most 4096
// characters (then the truncation marker), CR as "<CR>" and LF as "<LF>".
std::string mheard_frame_preview(std::span<const std::uint8_t> information);

// Hops joined by one blank, "*" after a repeated hop; "" for no path.
std::string mheard_hops_text(std::span<const MHeardHop> hops);
std::string mheard_via_text(const MHeardEntry& entry);

// "HH:MM:SS" of last_heard in UTC.
std::string format_utc_hms(const MHeardEntry& entry);

// Seconds since last heard: wall clock for a restored entry, else the
// station's monotonic clock; 0 when negative.
std::uint64_t mheard_entry_age(const MHeardEntry& entry, std::uint64_t unix_now, std::uint64_t monotonic_ms);

// The snapshot row: {"call","interface","frames","age","destination","via",
// "port","utc","last_frame"}.
std::string mheard_entry_json(const MHeardEntry& entry, std::uint64_t unix_now, std::uint64_t monotonic_ms);

}  // namespace xrn
