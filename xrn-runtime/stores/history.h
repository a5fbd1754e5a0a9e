// Histories: bounded, numbered lists of text lines behind the monitor and the
// terminal view of each session. Received session bytes arrive in arbitrary
// pieces, so the history assembles them into lines itself, carrying an
// unfinished UTF-8 sequence, an unfinished line and a trailing CR over to the
// next piece.
//
// Thread safety: none; a history belongs to the station and is used on the
// coordinator thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "xrn-runtime/stores/revision.h"

namespace xrn {

inline constexpr std::size_t kHistoryMaxEntries = 500;
// A received line is pushed in pieces of this many bytes at most.
inline constexpr std::size_t kHistoryPendingFlushBytes = 2048;

struct HistoryEntry {
    std::uint64_t id = 0;   // 1 for the first entry of the history
    std::string kind;       // "info", "error", "rx" or "tx"
    std::string text;       // one line, no line end
};

struct History {
    std::deque<HistoryEntry> entries;  // oldest first, at most 500
    std::uint64_t last_id = 0;         // never decreases
    std::string pending;               // received line not yet ended
    std::string rx_bytes;              // incomplete UTF-8 tail of the last piece
    bool after_cr = false;             // last received character was CR
    // Renewed by every function below that changes the history, so a text
    // rendered from it stays valid while the stamp is the same. Change the
    // fields only through these functions.
    Revision revision;
};

// Empties the history and sets its counters back to 0.
void history_clear(History& history);

// Appends one entry (text unchanged), dropping the oldest beyond 500.
void history_push(History& history, std::string_view kind, std::string_view text);

// Pushes a non-empty pending received line as "rx".
void history_flush_rx(History& history);

// Flushes the pending line, then one entry per LF-separated line of `text`
// (a CR before the LF removed; a final LF adds no entry).
void history_append_lines(History& history, std::string_view kind, std::string_view text);

// Decodes received bytes and turns them into "rx" entries; CR, LF and CR LF
// end lines, control characters other than TAB are dropped, invalid UTF-8
// becomes U+FFFD.
void history_append_rx_bytes(History& history, std::string_view bytes);

// {"id":..,"kind":..,"text":..}
std::string history_entry_json(const HistoryEntry& entry);

// Array of the entries, oldest first, plus the pending line (not consumed)
// as one more "rx" object numbered last_id + 1.
std::string history_json(const History& history);

// Entry texts joined by LF, then LF and the pending line when there is one.
std::string history_text(const History& history);

}  // namespace xrn
