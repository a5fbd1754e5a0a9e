// History storage and the assembly of received bytes into lines. Decoding
// keeps at most the 3 bytes of a UTF-8 sequence cut by the end of a piece;
// the pending line is flushed at 2048 bytes so no single entry grows without
// bound.
#include "xrn-runtime/stores/history.h"

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/json_writer.h"

namespace xrn {
namespace {

// Pushes the pending line even when it is empty, so a blank received line becomes an entry with
// empty text. Callers that want no empty entry go through history_flush_rx.
void end_rx_line(History& history) {
    history_push(history, "rx", history.pending);
    history.pending.clear();
}

// A line ends at the CR itself, without waiting to see whether an LF follows. For "A", CR, LF, "B"
// the CR pushes "A" and sets after_cr, the LF is swallowed, and "B" starts the next line. The flag
// is kept in the history, so this also works when CR and LF arrive in different pieces.
void take_rx_char(History& history, char32_t cp) {
    if (cp == U'\n') {
        if (history.after_cr) {
            history.after_cr = false;  // CR LF is one line end
            return;
        }
        end_rx_line(history);
        return;
    }
    if (cp == U'\r') {
        history.after_cr = true;
        end_rx_line(history);
        return;
    }
    // Cleared before the control test, so even a dropped control character between CR and LF makes
    // that LF end a line of its own.
    history.after_cr = false;
    if (unicode_control(cp) && cp != U'\t') return;
    utf8_append(history.pending, cp);
    // Tested after a whole character is appended, so a forced cut does not fall inside a UTF-8
    // sequence.
    if (history.pending.size() >= kHistoryPendingFlushBytes) history_flush_rx(history);
}

}  // namespace

// Also drops the pending line, the undecoded bytes and the CR flag, so nothing received earlier
// leaks into the first new line.
void history_clear(History& history) {
    history = History{};  // a fresh history carries a fresh stamp
}

void history_push(History& history, std::string_view kind, std::string_view text) {
    revision_bump(history.revision);
    // Numbers are not reused when old entries drop out: after 501 pushes the list holds 2 to 501.
    history.last_id += 1;
    history.entries.push_back(HistoryEntry{history.last_id, std::string(kind), std::string(text)});
    while (history.entries.size() > kHistoryMaxEntries) history.entries.pop_front();
}

void history_flush_rx(History& history) {
    if (history.pending.empty()) return;
    end_rx_line(history);
}

void history_append_lines(History& history, std::string_view kind, std::string_view text) {
    // The unfinished received line goes in first, so it keeps its place before the new lines.
    history_flush_rx(history);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        std::string_view line =
            text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        // Only a CR directly before an LF is removed; a last line without LF keeps its CR.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        history_push(history, kind, line);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
}

void history_append_rx_bytes(History& history, std::string_view bytes) {
    // Bumped even when no line ends here, because history_json and history_text also show the
    // pending line.
    revision_bump(history.revision);
    history.rx_bytes.append(bytes);
    // This view stays valid during the loop because take_rx_char touches only the entries, the
    // pending line and the flag; rx_bytes is cut only afterwards.
    const std::string_view buffer = history.rx_bytes;
    std::size_t pos = 0;
    while (pos < buffer.size()) {
        const Utf8Step step = utf8_next(buffer, pos);
        // For example, E2 82 stays in rx_bytes until AC arrives, and then the three bytes decode
        // as U+20AC.
        if (step.kind == Utf8StepKind::Incomplete) break;  // wait for the rest
        take_rx_char(history, step.kind == Utf8StepKind::Char ? step.code_point : kReplacementChar);
        pos += step.length;
    }
    history.rx_bytes.erase(0, pos);
}

std::string history_entry_json(const HistoryEntry& entry) {
    return json_object({
        {"id", json_number(entry.id)},
        {"kind", json_string(entry.kind)},
        {"text", json_string(entry.text)},
    });
}

std::string history_json(const History& history) {
    std::string out = "[";
    bool first = true;
    for (const auto& entry : history.entries) {
        if (!first) out.push_back(',');
        first = false;
        out += history_entry_json(entry);
    }
    if (!history.pending.empty()) {
        if (!first) out.push_back(',');
        // This is the number the line really gets if it is the next one pushed.
        out += history_entry_json(HistoryEntry{history.last_id + 1, "rx", history.pending});
    }
    out.push_back(']');
    return out;
}

std::string history_text(const History& history) {
    std::string out;
    bool first = true;
    for (const auto& entry : history.entries) {
        if (!first) out.push_back('\n');
        first = false;
        out += entry.text;
    }
    if (!history.pending.empty()) {
        out.push_back('\n');
        out += history.pending;
    }
    return out;
}

}  // namespace xrn
