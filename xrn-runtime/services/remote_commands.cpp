// Remote commands: line assembly per slot, the rate limit, and one function
// per command. Answers are built as plain strings with CR line ends and
// queued through the automation's message queue, so a refused send is
// reported in the session's history like any other automatic text.
#include "xrn-runtime/services/remote_commands.h"

#include <charconv>
#include <vector>

#include "xrn-engine/utf8_text.h"

namespace xrn {

namespace {

// Turns the bytes a caller sends into command lines and queues a short text for those that earn an
// answer. Received data is gathered per slot in the automation state until a CR or LF, then passes
// the rate limit, is lower-cased and split into words, and is matched against the commands. The
// answers are built from the session table and the inputs given with the call. Unfinished lines,
// the overflow flag and the time of the last answer stay in the session between calls, so a
// command may arrive in pieces.
bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
char fold(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = fold(ch);
    return out;
}

// The words are views into `text`, so the caller must keep that string alive and unchanged while
// using them. Runs of blanks give no empty words.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_blank(text[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < text.size() && !is_blank(text[pos])) ++pos;
        if (pos > start) words.push_back(text.substr(start, pos - start));
    }
    return words;
}

// The first `count` characters (code points) of a text.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    // Advancing by whole code points keeps the cut from splitting a multi-byte character.
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) pos += utf8_next(text, pos).length;
    return text.substr(0, pos);
}

std::string short_name(std::string_view name) { return std::string(first_chars(name, kRemoteNameChars)); }

// A decimal number with at most one leading "+"; nothing on overflow.
std::optional<std::uint64_t> parse_number(std::string_view word) {
    // from_chars accepts no plus sign itself, so one is removed here; "+2" gives 2, while "+" and
    // "++2" give nothing.
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The end check rejects trailing text, so "2m" is not a number and can still be tried as an
    // interface name.
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// The position in the interface list that the /mh argument names, or nothing.
std::optional<std::size_t> select_interface(std::span<const AutomationInterface> interfaces, std::string_view word) {
    // A number always takes precedence over a name and counts from 1, as /ports prints it: with
    // three interfaces "3" gives position 2, while "0" and "4" give nothing.
    if (const auto number = parse_number(word)) {
        if (*number < 1 || *number > interfaces.size()) return std::nullopt;
        return static_cast<std::size_t>(*number - 1);
    }
    std::optional<std::size_t> found;
    std::size_t matches = 0;
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        const std::string& name = interfaces[i].name;
        // The command line is already in lower case, so the short name is
        // compared ignoring case as well.
        const std::string folded = lower_ascii(word);
        // Either form counts as one match per interface. "KissTcpPort" and "KissTcpPorts" share
        // the short name "kisstcppor", so that word is ambiguous, but "kisstcpport" matches just
        // the first.
        const bool same = lower_ascii(name) == folded || lower_ascii(first_chars(name, kRemoteNameChars)) == folded;
        if (same) {
            found = i;
            ++matches;
        }
    }
    return matches == 1 ? found : std::nullopt;
}

// Looks up the interface's own `index` field, not its position in the list; "?" stands in when no
// listed interface has it.
std::string interface_name_of(std::span<const AutomationInterface> interfaces, std::uint64_t index) {
    for (const auto& interface : interfaces) {
        if (interface.index == index) return short_name(interface.name);
    }
    return "?";
}

std::string answer_mh(const SessionTable& table, const std::vector<std::string_view>& words,
                      const RemoteCommandInputs& inputs) {
    const std::string own = fmt_callsign(table.local_callsign);
    const AutomationInterface* selected = nullptr;
    if (words.size() == 2) {
        const auto position = select_interface(inputs.interfaces, words[1]);
        if (!position) return std::string(kRemoteUnknownInterface);
        selected = &inputs.interfaces[*position];
    }
    std::string out = "MHeard " + own;
    if (selected) out += " on " + short_name(selected->name);
    out += " (latest 10)\r";
    std::size_t rows = 0;
    for (const auto& entry : inputs.mheard) {
        // Rows are counted after the filter below, so a selected interface can still fill its ten
        // rows from further down the list. The list's own order decides which entries come first.
        if (rows == kRemoteMHeardRows) break;
        if (selected && entry.interface != selected->index) continue;
        out += fmt_callsign(entry.call);
        out += ' ';
        out += interface_name_of(inputs.interfaces, entry.interface);
        out += " P:" + std::to_string(entry.port) + ' ';
        out += format_utc_hms(entry);
        out += " UTC " + std::to_string(mheard_entry_age(entry, inputs.unix_now, inputs.now_ms));
        out += "s frames:" + std::to_string(entry.frames) + '\r';
        ++rows;
    }
    if (rows == 0) out += kRemoteNoStations;
    return out;
}

std::string answer_ports(const SessionTable& table, const RemoteCommandInputs& inputs) {
    std::string out = "TNC interfaces for " + fmt_callsign(table.local_callsign) + "\r";
    for (std::size_t i = 0; i < inputs.interfaces.size(); ++i) {
        const auto& interface = inputs.interfaces[i];
        // Position plus one is the number select_interface accepts for /mh.
        out += std::to_string(i + 1) + ' ' + short_name(interface.name);
        if (!interface.description.empty()) out += " - " + interface.description;
        out += interface.connected ? " connected\r" : " reconnecting\r";
    }
    return out;
}

}  // namespace

std::string remote_command_answer(const AutomationState& state, const SessionTable& table, std::size_t slot,
                                  std::string_view line, const RemoteCommandInputs& inputs) {
    // `text` must stay a named variable because `words` and `command` point into it.
    const std::string text = lower_ascii(utf8_lossy(line));
    const std::vector<std::string_view> words = split_words(text);
    if (words.empty()) return {};
    const std::string_view command = words[0];
    if ((command == "/help" || command == "/h") && words.size() == 1) return std::string(kRemoteHelpText);
    if ((command == "/info" || command == "/i") && words.size() == 1) {
        return automation_message_text(state, table, slot, kTemplateInfo);
    }
    if (command == "/mh" && words.size() <= 2) return answer_mh(table, words, inputs);
    // With no interfaces, /ports falls through to the empty answer, which sends nothing.
    if ((command == "/ports" || command == "/port") && words.size() == 1 && !inputs.interfaces.empty()) {
        return answer_ports(table, inputs);
    }
    return {};
}

void remote_commands_on_data(AutomationState& state, SessionTable& table, std::size_t slot,
                             std::span<const std::uint8_t> data, const RemoteCommandInputs& inputs,
                             LinkEvents& events) {
    AutomationSession& session = state.sessions[slot];
    for (const std::uint8_t byte : data) {
        if (byte != '\r' && byte != '\n') {
            if (session.line_overflow) continue;
            if (session.command_line.size() < kRemoteLineMaxBytes) {
                session.command_line.push_back(static_cast<char>(byte));
            } else {
                // A line of exactly the maximum length is kept; one more byte drops what was
                // gathered, and the flag discards the rest up to the next line end.
                session.command_line.clear();
                session.line_overflow = true;
            }
            continue;
        }
        const std::string line = std::move(session.command_line);
        // A moved-from string has no guaranteed content, so it is cleared before the next line is
        // gathered.
        session.command_line.clear();
        if (session.line_overflow) {
            session.line_overflow = false;
            continue;
        }
        // `answered` lets the first command through even while the clock is still below the gap.
        // After an answer at 10000 ms, a line at 11999 is dropped and one at 12000 is served.
        // Lines within one block share now_ms, so at most one of them is answered.
        if (session.answered && inputs.now_ms < session.last_answer_ms + kRemoteAnswerGapMs) continue;
        const std::string answer = remote_command_answer(state, table, slot, line, inputs);
        // An empty answer leaves the rate limit alone, so a mistyped command does not delay the
        // next one. The LF of a CR LF pair also ends here as an empty line, unless the gap has
        // already dropped it.
        if (answer.empty()) continue;
        automation_queue_message(table, slot, answer, inputs.now_ms, events);
        session.answered = true;
        session.last_answer_ms = inputs.now_ms;
    }
}

}  // namespace xrn
