// Statistics: frames received and sent, sessions begun, and per-station,
// per-interface and per-path counts, kept per UTC day, stored in
// "statistics.json" (a TAB-separated line format, one line per day) and
// reported to the web UI as JSON.
//
// Saving rewrites the whole file, so counts save at most once every 5 s; a
// count held back by that limit is written by the periodic
// `statistics_save_pending` once the limit allows, so nothing lives only in
// memory until the next frame. Every function that needs the time takes it
// as a parameter (monotonic for the save limit, Unix seconds for the day).
//
// Thread safety: none; the store belongs to the station and is used on the
// coordinator thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "xrn-runtime/base/unix_time.h"

namespace xrn {

using StatisticsClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kStatisticsSaveInterval{5};

struct InterfaceCounts {
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;

    friend bool operator==(const InterfaceCounts&, const InterfaceCounts&) = default;
};

struct DailyStatistics {
    std::string date;  // days since 1970-01-01 in decimal (file text as read)
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
    std::uint64_t sessions = 0;
    std::map<std::string, std::uint64_t> stations;        // source callsign -> frames
    std::map<std::string, InterfaceCounts> interfaces;    // interface name -> frames
    std::map<std::string, std::uint64_t> paths;           // digipeater path text -> frames

    friend bool operator==(const DailyStatistics&, const DailyStatistics&) = default;
};

struct StatisticsStore {
    std::optional<std::uint64_t> retention_days;  // absent keeps every day
    std::deque<DailyStatistics> days;             // oldest first
    std::optional<std::string> path;              // absent: nothing is written or deleted
    StatisticsClock::time_point last_save{};
    bool enabled = false;
    bool unsaved = false;  // counts made since the last successful save
};

// Builds the store (last save 10 s before `now`) and, when enabled, reads
// the file; an unreadable file or bad lines give fewer days, never an error.
StatisticsStore load_statistics(std::optional<std::string> path, bool enabled,
                                std::optional<std::uint64_t> retention_days,
                                StatisticsClock::time_point now = StatisticsClock::now());

// One received frame from `source` on `interface_name` over `path_text`
// (empty for no digipeaters).
void statistics_count_rx(StatisticsStore& store, std::string_view source, std::string_view interface_name,
                         std::string_view path_text, StatisticsClock::time_point now = StatisticsClock::now(),
                         std::uint64_t unix_now = unix_time_now());
void statistics_count_tx(StatisticsStore& store, std::string_view interface_name,
                         StatisticsClock::time_point now = StatisticsClock::now(),
                         std::uint64_t unix_now = unix_time_now());
void statistics_count_session(StatisticsStore& store, StatisticsClock::time_point now = StatisticsClock::now(),
                              std::uint64_t unix_now = unix_time_now());

// Writes the file when enabled and (forced or 5 s since the last save). A
// failed write is not reported; the next due save tries again.
void statistics_save(StatisticsStore& store, bool force, StatisticsClock::time_point now = StatisticsClock::now());

// For the station's periodic task: saves counts that the rate limit held
// back, as soon as it allows.
void statistics_save_pending(StatisticsStore& store, StatisticsClock::time_point now = StatisticsClock::now());

// Drops the oldest days beyond `retention_days`.
void statistics_prune(StatisticsStore& store);

// On: a store without days first takes the days of an existing file, then
// the file is written at once. Off: every day is dropped and the file deleted.
void statistics_set_enabled(StatisticsStore& store, bool enabled,
                            StatisticsClock::time_point now = StatisticsClock::now());

// The API's report: {"enabled","days","stations","interfaces"}.
std::string statistics_json(const StatisticsStore& store);

// {"date","rx","tx","sessions","stations"} (stations: distinct count).
std::string daily_statistics_row_json(const DailyStatistics& day);

// The file form and its reader (bad lines skipped, file order kept).
std::string format_statistics_file(const std::deque<DailyStatistics>& days);
std::deque<DailyStatistics> parse_statistics_file(std::string_view text);

}  // namespace xrn
