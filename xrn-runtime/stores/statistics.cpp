// Statistics store. Counting only touches the last day (a new UTC day
// appends a record); saving goes through the atomic save and is limited to
// once every 5 s, with the `unsaved` flag carrying a held-back count to the
// periodic task. Counts saturate instead of wrapping.
#include "xrn-runtime/stores/statistics.h"

#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/atomic_file.h"
#include "xrn-runtime/base/file_read.h"
#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/base/text_parse.h"
#include "xrn-runtime/config/config_text.h"

namespace xrn {
namespace {

// Keeps traffic counts per day in memory and mirrors them to a tab-separated text file. A counting
// call finds or appends the day's record, raises its counters and ends in after_count, which marks
// the store unsaved and tries to save; when the last save is too recent, the mark stays for
// statistics_save_pending. Loading turns the file back into the same records, and statistics_json
// adds the days up into totals per station and interface. Nothing here locks, so threads sharing a
// store have to take turns.
constexpr std::uint64_t kSecondsPerDay = 86400;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Compares b with the room left above a, because a + b would already have wrapped by the time
    // it could be tested.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void bump(std::uint64_t& counter) { counter = saturating_add(counter, 1); }

// Empty parts are kept, so columns hold their positions: two separators in a row give an empty
// part between them, and an empty text gives one empty part. The parts are views and last only as
// long as the text.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Text that does not parse counts as 0, so one damaged number does not cost the rest of its line.
std::uint64_t number_or_zero(std::string_view text) { return parse_decimal_u64(text).value_or(0); }

// The date is the number of whole days since the Unix epoch, as text: 172805 / 86400 gives "2".
// The reference points into store.days, and a save may prune that deque, so callers finish with it
// before they call after_count.
DailyStatistics& today(StatisticsStore& store, std::uint64_t unix_now) {
    const std::string date = std::to_string(unix_now / kSecondsPerDay);
    if (store.days.empty() || store.days.back().date != date) {
        store.days.emplace_back();
        store.days.back().date = date;
    }
    return store.days.back();
}

void after_count(StatisticsStore& store, StatisticsClock::time_point now) {
    // Set before the save, which clears it on success; the other way round, a count just written
    // would still be marked as unsaved.
    store.unsaved = true;
    statistics_save(store, false, now);
}

// "key=count" items, a later key replacing an earlier one.
void read_counted_items(std::string_view field, std::map<std::string, std::uint64_t>& into) {
    for (std::string_view item : split(field, ';')) {
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        into[std::string(item.substr(0, eq))] = number_or_zero(item.substr(eq + 1));
    }
}

void write_counted_items(std::string& out, const std::map<std::string, std::uint64_t>& items) {
    bool first = true;
    for (const auto& [key, count] : items) {
        if (!first) out.push_back(';');
        first = false;
        out += key;
        out.push_back('=');
        out += std::to_string(count);
    }
}

std::deque<DailyStatistics> read_days(const std::string& path) {
    auto text = fsio::read_file(path);
    if (!text || !utf8_is_valid(*text)) return {};
    return parse_statistics_file(*text);
}

}  // namespace

std::deque<DailyStatistics> parse_statistics_file(std::string_view text) {
    std::deque<DailyStatistics> days;
    for (std::string_view line : config_text::split_lines(text)) {
        const auto fields = split(line, '\t');
        // Date, rx, tx, sessions and stations are required; interfaces and paths are optional, so
        // a line ending after the stations is still read. Shorter lines, empty ones included, are
        // skipped.
        if (fields.size() < 5) continue;
        DailyStatistics day;
        day.date = std::string(fields[0]);
        day.rx = number_or_zero(fields[1]);
        day.tx = number_or_zero(fields[2]);
        day.sessions = number_or_zero(fields[3]);
        read_counted_items(fields[4], day.stations);
        if (fields.size() > 5) {
            for (std::string_view item : split(fields[5], ';')) {
                if (item.empty()) continue;
                const auto parts = split(item, ':');
                // An item has to be exactly name:rx:tx, so "a:3:4" gives rx 3 and tx 4, while
                // "a:3" is dropped without affecting the rest of the day.
                if (parts.size() != 3) continue;
                day.interfaces[std::string(parts[0])] = InterfaceCounts{number_or_zero(parts[1]), number_or_zero(parts[2])};
            }
        }
        if (fields.size() > 6) read_counted_items(fields[6], day.paths);
        days.push_back(std::move(day));
    }
    return days;
}

// The column order has to stay in step with parse_statistics_file, which goes by position: date,
// rx, tx, sessions, stations, interfaces, paths.
std::string format_statistics_file(const std::deque<DailyStatistics>& days) {
    std::string out;
    for (const auto& day : days) {
        out += day.date;
        out += '\t' + std::to_string(day.rx) + '\t' + std::to_string(day.tx) + '\t' + std::to_string(day.sessions) + '\t';
        write_counted_items(out, day.stations);
        // Written even when there are no stations, so that the interfaces stay in the sixth
        // column.
        out.push_back('\t');
        bool first = true;
        for (const auto& [name, counts] : day.interfaces) {
            if (!first) out.push_back(';');
            first = false;
            out += name + ':' + std::to_string(counts.rx) + ':' + std::to_string(counts.tx);
        }
        out.push_back('\t');
        write_counted_items(out, day.paths);
        out.push_back('\n');
    }
    return out;
}

StatisticsStore load_statistics(std::optional<std::string> path, bool enabled,
                                std::optional<std::uint64_t> retention_days, StatisticsClock::time_point now) {
    StatisticsStore store;
    store.retention_days = retention_days;
    store.path = std::move(path);
    // Ten seconds back is longer than the save interval, so the first count after loading is saved
    // at once.
    store.last_save = now - std::chrono::seconds(10);
    store.enabled = enabled;
    // A store that starts disabled leaves the file unread and untouched; statistics_set_enabled
    // reads it later if needed.
    if (enabled && store.path) {
        store.days = read_days(*store.path);
        statistics_prune(store);
    }
    return store;
}

void statistics_count_rx(StatisticsStore& store, std::string_view source, std::string_view interface_name,
                         std::string_view path_text, StatisticsClock::time_point now, std::uint64_t unix_now) {
    if (!store.enabled) return;
    DailyStatistics& day = today(store, unix_now);
    bump(day.rx);
    // The map creates a missing entry with the count 0, so a station's first frame brings it to 1.
    bump(day.stations[std::string(source)]);
    bump(day.interfaces[std::string(interface_name)].rx);
    // A frame without path text is left out of the paths, so their counts may add up to less than
    // rx.
    if (!path_text.empty()) bump(day.paths[std::string(path_text)]);
    after_count(store, now);
}

void statistics_count_tx(StatisticsStore& store, std::string_view interface_name, StatisticsClock::time_point now,
                         std::uint64_t unix_now) {
    if (!store.enabled) return;
    DailyStatistics& day = today(store, unix_now);
    bump(day.tx);
    bump(day.interfaces[std::string(interface_name)].tx);
    after_count(store, now);
}

void statistics_count_session(StatisticsStore& store, StatisticsClock::time_point now, std::uint64_t unix_now) {
    if (!store.enabled) return;
    bump(today(store, unix_now).sessions);
    after_count(store, now);
}

void statistics_prune(StatisticsStore& store) {
    // No value means no limit. Otherwise days leave from the front, where the earliest appended
    // ones are: with a limit of 2, records 5, 6 and 7 become 6 and 7.
    if (!store.retention_days) return;
    while (store.days.size() > *store.retention_days) store.days.pop_front();
}

void statistics_save(StatisticsStore& store, bool force, StatisticsClock::time_point now) {
    if (!store.enabled) return;
    // A save exactly one interval after the last one goes through; force skips the wait but not
    // the enabled test above.
    if (!force && now - store.last_save < kStatisticsSaveInterval) return;
    statistics_prune(store);
    bool saved = true;
    // A store without a path has nothing to write and counts as saved, so its unsaved flag is
    // cleared too.
    if (store.path) saved = save_file_atomically(*store.path, format_statistics_file(store.days)).has_value();
    if (saved) store.unsaved = false;
    // The time moves on even after a failed write, so a failing disk is tried once per interval
    // and not on every count. The unsaved flag stays set then, which lets the periodic call try
    // again.
    store.last_save = now;
}

void statistics_save_pending(StatisticsStore& store, StatisticsClock::time_point now) {
    // Not forced, so the interval still applies; a call that comes too early leaves the flag set
    // for the next one.
    if (store.unsaved) statistics_save(store, false, now);
}

void statistics_set_enabled(StatisticsStore& store, bool enabled, StatisticsClock::time_point now) {
    // Set before anything else, because statistics_save returns at once on a disabled store.
    store.enabled = enabled;
    if (enabled) {
        // A store that was built while off never read the file: take its
        // days first, so switching on does not replace them with nothing.
        if (store.days.empty() && store.path) store.days = read_days(*store.path);
        // Forced, so the file is written right away whatever the time of the last save.
        statistics_save(store, true, now);
        return;
    }
    // Switching off discards the data: the days in memory go and so does the file. The removal
    // error is ignored, so a file that does not exist is no problem.
    store.days.clear();
    store.unsaved = false;
    if (store.path) {
        std::error_code ignored;
        std::filesystem::remove(*store.path, ignored);
    }
}

// The stations value is the number of different stations in the day's record, not their frames.
// Interfaces and paths are not part of the row.
std::string daily_statistics_row_json(const DailyStatistics& day) {
    return json_object({
        {"date", json_string(day.date)},
        {"rx", json_number(day.rx)},
        {"tx", json_number(day.tx)},
        {"sessions", json_number(day.sessions)},
        {"stations", json_number(day.stations.size())},
    });
}

std::string statistics_json(const StatisticsStore& store) {
    std::vector<std::string> days, stations, interfaces;
    // A disabled store still gives all four keys, with three empty arrays.
    if (store.enabled) {
        std::map<std::string, std::uint64_t> station_sums;
        std::map<std::string, InterfaceCounts> interface_sums;
        for (const auto& day : store.days) {
            days.push_back(daily_statistics_row_json(day));
            for (const auto& [call, frames] : day.stations) {
                // A station seen for the first time starts from 0. The sums are kept in ordered
                // maps, so stations and interfaces come out sorted by name whatever day they first
                // appear on.
                station_sums[call] = saturating_add(station_sums[call], frames);
            }
            for (const auto& [name, counts] : day.interfaces) {
                auto& sum = interface_sums[name];
                sum.rx = saturating_add(sum.rx, counts.rx);
                sum.tx = saturating_add(sum.tx, counts.tx);
            }
        }
        for (const auto& [call, frames] : station_sums) {
            stations.push_back(json_object({{"call", json_string(call)}, {"frames", json_number(frames)}}));
        }
        for (const auto& [name, counts] : interface_sums) {
            interfaces.push_back(json_object(
                {{"name", json_string(name)}, {"rx", json_number(counts.rx)}, {"tx", json_number(counts.tx)}}));
        }
    }
    return json_object({
        {"enabled", json_bool(store.enabled)},
        {"days", json_array(days)},
        {"stations", json_array(stations)},
        {"interfaces", json_array(interfaces)},
    });
}

}  // namespace xrn
