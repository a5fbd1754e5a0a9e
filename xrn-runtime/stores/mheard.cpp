// MHeard list, its file form and its JSON row. Both scans of a record (new
// station, entry to replace) are linear over at most 256 entries. A file
// line that repeats the callsign, interface and port of an earlier line is
// skipped, so the list never holds two entries for one key.
#include "xrn-runtime/stores/mheard.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <limits>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/atomic_file.h"
#include "xrn-runtime/base/file_read.h"
#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/base/text_parse.h"
#include "xrn-runtime/config/config_text.h"

namespace xrn {
namespace {

// A time at or after now gives 0; the unsigned subtraction would otherwise wrap to a huge age and
// make the entry look stale.
std::uint64_t age_seconds(std::uint64_t last_heard, std::uint64_t unix_now) {
    return last_heard >= unix_now ? 0 : unix_now - last_heard;
}

bool same_key(const MHeardEntry& e, const Callsign& call, std::uint64_t interface, std::uint8_t port) {
    return e.call == call && e.interface == interface && e.port == port;
}

// Gives one field more than there are tabs, empty ones included, so a line with an empty last
// field still counts seven. The fields are views into the line and must not outlive its text.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// One bad field rejects the whole line. The field order must match format_mheard_file.
std::optional<MHeardEntry> parse_line(std::string_view line, std::uint64_t unix_now, std::uint64_t interface_count) {
    const auto fields = split_tabs(line);
    if (fields.size() != 7) return std::nullopt;
    const auto interface = parse_decimal_u64(fields[1]);
    const auto port = parse_decimal_u64(fields[2]);
    const auto frames = parse_decimal_u64(fields[3]);
    const auto last_heard = parse_decimal_u64(fields[4]);
    // The port is range-checked here because it is narrowed to 8 bits below; without the check 256
    // would turn into port 0.
    if (!interface || !port || *port > 255 || !frames || !last_heard) return std::nullopt;
    // An index past the present interface list is dropped, so a count of 0 drops every line.
    if (*interface >= interface_count || *frames == 0 || *last_heard == 0) return std::nullopt;
    // An age of 10799 s is kept and 10800 s is stale, the same limit mheard_record uses for a new
    // station.
    if (age_seconds(*last_heard, unix_now) >= kMHeardRecentSeconds) return std::nullopt;
    auto call = parse_callsign(fields[0]);
    auto destination = parse_callsign(fields[5]);
    if (!call || !destination) return std::nullopt;

    MHeardEntry entry;
    for (std::string_view part : config_text::split_whitespace(fields[6])) {
        MHeardHop hop;
        // The mark has to come off before the callsign is parsed. A path of two hops with "*"
        // after the first gives repeated true, then false.
        if (part.ends_with('*')) {
            hop.repeated = true;
            part.remove_suffix(1);
        }
        auto hop_call = parse_callsign(part);
        if (!hop_call) return std::nullopt;
        hop.call = std::move(*hop_call);
        entry.via.push_back(std::move(hop));
    }
    entry.call = std::move(*call);
    entry.destination = std::move(*destination);
    entry.interface = *interface;
    entry.port = static_cast<std::uint8_t>(*port);
    entry.frames = *frames;
    entry.last_heard = *last_heard;
    // Makes mheard_entry_age use the wall clock, since heard_at_ms stays 0 for a line read from
    // the file.
    entry.restored = true;
    return entry;
}

}  // namespace

bool mheard_record(MHeardList& list, const Ax25Frame& frame, std::uint8_t port, std::uint64_t interface,
                   const Callsign& own, std::uint64_t monotonic_ms, std::uint64_t unix_now) {
    if (frame.source == own) return false;

    // Must run before the list changes: once the new entry is in, its age of 0 would make every
    // station look known, and once the old one is erased a known station could look new. Only the
    // callsign is compared, so a station heard 10 s ago on another port or interface is not new.
    const bool is_new = std::none_of(list.begin(), list.end(), [&](const MHeardEntry& e) {
        return e.call == frame.source && age_seconds(e.last_heard, unix_now) < kMHeardRecentSeconds;
    });

    std::uint64_t frames = 1;
    const auto old = std::find_if(list.begin(), list.end(),
                                  [&](const MHeardEntry& e) { return same_key(e, frame.source, interface, port); });
    if (old != list.end()) {
        // Stays at the maximum instead of wrapping to 0, a count that parse_line rejects. The old
        // count has to be read before the erase, which invalidates the iterator.
        frames = old->frames == std::numeric_limits<std::uint64_t>::max() ? old->frames : old->frames + 1;
        list.erase(old);
    }

    MHeardEntry entry;
    entry.call = frame.source;
    entry.destination = frame.destination;
    for (const auto& digi : frame.digipeaters) entry.via.push_back(MHeardHop{digi.callsign, digi.repeated});
    entry.last_frame = ax25_frame_monitor_line(frame) + "\n" + mheard_frame_preview(frame.information);
    entry.interface = interface;
    entry.frames = frames;
    entry.heard_at_ms = monotonic_ms;
    entry.last_heard = unix_now;
    entry.restored = false;
    entry.port = port;
    // The front insert keeps the newest first, and the resize then drops entries from the back,
    // those recorded longest ago.
    list.push_front(std::move(entry));
    if (list.size() > kMHeardMaxEntries) list.resize(kMHeardMaxEntries);
    return is_new;
}

MHeardList load_mheard(const std::string& path, std::uint64_t unix_now, std::uint64_t interface_count) {
    MHeardList list;
    auto text = fsio::read_file(path);
    // Invalid UTF-8 anywhere discards the whole file, not just the line that holds it.
    if (!text || !utf8_is_valid(*text)) return list;
    for (std::string_view line : config_text::split_lines(*text)) {
        auto entry = parse_line(line, unix_now, interface_count);
        if (!entry) continue;
        // The file is written newest first, so keeping the first line of a key keeps its latest
        // record.
        const bool duplicate = std::any_of(list.begin(), list.end(), [&](const MHeardEntry& e) {
            return same_key(e, entry->call, entry->interface, entry->port);
        });
        if (duplicate) continue;
        // Appending keeps the file's order, so the list stays newest first.
        list.push_back(std::move(*entry));
        if (list.size() == kMHeardMaxEntries) break;
    }
    return list;
}

// The monotonic time and the last frame's text are not written, which is why a restored entry has
// neither. The tab before the path is written even when there are no hops, so that parse_line
// still finds seven fields.
std::string format_mheard_file(const MHeardList& list) {
    std::string out;
    for (const auto& e : list) {
        out += fmt_callsign(e.call);
        out += '\t' + std::to_string(e.interface) + '\t' + std::to_string(e.port) + '\t' + std::to_string(e.frames) +
               '\t' + std::to_string(e.last_heard) + '\t';
        out += fmt_callsign(e.destination);
        out += '\t';
        out += mheard_via_text(e);
        out += '\n';
    }
    return out;
}

std::expected<void, std::string> save_mheard(const MHeardList& list, const std::string& path) {
    auto saved = save_file_atomically(path, format_mheard_file(list));
    if (!saved) return std::unexpected(path + ": " + saved.error());
    return {};
}

std::string mheard_frame_preview(std::span<const std::uint8_t> information) {
    const std::string_view bytes(reinterpret_cast<const char*>(information.data()), information.size());
    std::string out;
    std::size_t chars = 0;
    std::size_t pos = 0;
    // The limit counts characters read, not written: a CR counts as one although it adds four
    // characters to the output.
    for (; pos < bytes.size() && chars < kMHeardPreviewChars; ++chars) {
        const Utf8Step step = utf8_next(bytes, pos);
        // An incomplete sequence at the end also becomes U+FFFD, since no later piece can complete
        // it as in a history.
        if (step.kind != Utf8StepKind::Char) {
            utf8_append(out, kReplacementChar);
        } else if (step.code_point == U'\r') {
            out += "<CR>";
        } else if (step.code_point == U'\n') {
            out += "<LF>";
        } else {
            out.append(bytes.substr(pos, step.length));
        }
        pos += step.length;
    }
    // Bytes are left over only when the limit stopped the loop, so a field of exactly 4096
    // characters gets no marker.
    if (pos < bytes.size()) out += kMHeardPreviewTruncated;
    return out;
}

std::string mheard_hops_text(std::span<const MHeardHop> hops) {
    std::string out;
    for (const auto& hop : hops) {
        if (!out.empty()) out.push_back(' ');
        out += fmt_callsign(hop.call);
        if (hop.repeated) out.push_back('*');
    }
    return out;
}

std::string mheard_via_text(const MHeardEntry& entry) { return mheard_hops_text(entry.via); }

std::string format_utc_hms(const MHeardEntry& entry) {
    // Keeps the second of the UTC day: 90061 gives 3661, shown as "01:01:01".
    const std::uint64_t s = entry.last_heard % 86400;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", static_cast<unsigned>(s / 3600),
                  static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
    return buf;
}

// An entry heard in this run is aged by the monotonic clock, so setting the system clock does not
// change its age. Part seconds are cut off: 5999 ms gives 5. The comparison guards the unsigned
// subtraction against wrapping.
std::uint64_t mheard_entry_age(const MHeardEntry& entry, std::uint64_t unix_now, std::uint64_t monotonic_ms) {
    if (entry.restored) return age_seconds(entry.last_heard, unix_now);
    return monotonic_ms > entry.heard_at_ms ? (monotonic_ms - entry.heard_at_ms) / 1000 : 0;
}

// The "utc" field comes from the wall clock but "age" may come from the monotonic one, so the two
// can disagree after a clock change. The "last_frame" text is empty for a restored entry.
std::string mheard_entry_json(const MHeardEntry& entry, std::uint64_t unix_now, std::uint64_t monotonic_ms) {
    return json_object({
        {"call", json_string(fmt_callsign(entry.call))},
        {"interface", json_number(entry.interface)},
        {"frames", json_number(entry.frames)},
        {"age", json_number(mheard_entry_age(entry, unix_now, monotonic_ms))},
        {"destination", json_string(fmt_callsign(entry.destination))},
        {"via", json_string(mheard_via_text(entry))},
        {"port", json_number(entry.port)},
        {"utc", json_string(format_utc_hms(entry))},
        {"last_frame", json_string(entry.last_frame)},
    });
}

}  // namespace xrn
