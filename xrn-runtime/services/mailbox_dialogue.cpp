// The mailbox dialogue: line assembly, then one handler per mode.
//
// Bytes collect into a line of at most 512 bytes; CR, or LF after some
// text, ends it (so CR LF, a lone CR and a lone LF all end one line). A line
// that grows past the limit is discarded whole and answered once. A finished
// line is decoded as UTF-8 with invalid sequences replaced, so the handlers
// and the store only ever see valid text.
#include "xrn-runtime/services/mailbox_dialogue.h"

#include <cstdio>
#include <string_view>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/text_parse.h"
#include "xrn-runtime/config/config_text.h"

namespace xrn {
namespace {

namespace ct = config_text;

// Most replies pass through with_prompt(), which appends CR LF and this prompt. kBannerTail and
// kLineTooLong already end in the prompt and are sent as they stand; passing them through
// with_prompt() would show it twice.
constexpr std::string_view kPrompt = "> ";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBannerHead = "Corvanth MailBox ";
constexpr std::string_view kBannerTail = "\r\nH Help  L List your mail  R <ID> Read  S Send  Q Disconnect\r\n> ";
constexpr std::string_view kHelp =
    "H Help\r\nL List your mail\r\nR <ID> Read a message\r\nS Send a message\r\nQ Disconnect";
constexpr std::string_view kNoMessages = "No messages for you.";
constexpr std::string_view kReadUsage = "Usage: R <ID>";
constexpr std::string_view kNotFound = "Message not found.";
constexpr std::string_view kStorageError = "Storage error: ";
constexpr std::string_view kAskRecipient = "Recipient callsign-SSID:";
constexpr std::string_view kBadRecipient = "Invalid callsign. Recipient callsign-SSID:";
constexpr std::string_view kAskSubject = "Subject (up to 80 characters):";
constexpr std::string_view kBadSubject = "Subject too long. Enter subject (max 80 characters):";
constexpr std::string_view kAskBody = "Enter message lines; finish with /EX on a line by itself. Max 8192 bytes.";
constexpr std::string_view kBodyFull =
    "Message limit reached; last line discarded. Enter /EX to save existing text.";
constexpr std::string_view kStored = "Message stored as #";
constexpr std::string_view kNotStored = "Message not stored: ";
constexpr std::string_view kUnknown = "Unknown command. Enter H for help.";
constexpr std::string_view kLineTooLong = "Line too long; discarded.\r\n> ";
// A body line and its CR LF must fit in the body's 8192 bytes.
constexpr std::size_t kBodyLineBudget = kMailboxMaxBodyBytes - kLineEnd.size();

std::string with_prompt(std::string_view text) {
    std::string out(text);
    out += kLineEnd;
    out += kPrompt;
    return out;
}

// The SSID counts as part of the address: mail for one SSID of a call is neither listed for nor
// readable by another SSID of the same call.
bool same_station(const Callsign& a, const Callsign& b) { return a.call == b.call && a.ssid == b.ssid; }

// "HH:MM:SS" of the UTC day.
std::string time_of_day(std::uint64_t unix_seconds) {
    // Drops whole days, so a row shows no date: 90061 leaves 3661, which prints as 01:01:01. A
    // message time of 0 prints as 00:00:00.
    const std::uint64_t s = unix_seconds % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(s / 3600),
                  static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
    return text;
}

// Lists the newest mail first by walking the store backwards, which relies on `messages` being
// ascending by id. The row limit counts only the peer's own messages, so mail for others never
// uses up rows. Listing changes no read state.
std::string list_reply(const MailboxStore& store, const Callsign& peer) {
    std::string rows;
    std::size_t count = 0;
    for (auto it = store.messages.rbegin(); it != store.messages.rend() && count < kBbsListMaxRows; ++it) {
        if (!same_station(it->to, peer)) continue;
        // The old count is tested, so the first row gets no line end before it and the last none
        // after it; with_prompt() adds the closing one.
        if (count++) rows += kLineEnd;
        rows += it->read ? "READ" : "NEW";
        rows += ' ';
        rows += std::to_string(it->id);
        rows += ' ';
        rows += fmt_callsign(it->from);
        rows += ' ';
        rows += fmt_callsign(it->to);
        rows += ' ';
        rows += time_of_day(it->time);
        rows += ' ';
        rows += it->subject;
    }
    return with_prompt(count ? std::string_view(rows) : kNoMessages);
}

// Answers R with the whole message and marks it read on the way. A missing or non-decimal id gets
// the usage line; words after the id are ignored.
std::string read_reply(MailboxStore& store, const Callsign& peer, const std::vector<std::string_view>& words) {
    const auto id = words.size() >= 2 ? parse_decimal_u64(words[1]) : std::nullopt;
    if (!id) return with_prompt(kReadUsage);
    const MailboxMessage* found = mailbox_find(store, *id);
    // Another station's message is answered as missing: its existence is
    // nobody else's business.
    if (!found || !same_station(found->to, peer)) return with_prompt(kNotFound);
    // Marked before the text is built, so a marker that cannot be created yields the storage error
    // instead of the message, which then stays NEW. For a message already read this touches no
    // file.
    if (auto marked = mailbox_set_read(store, *id, true); !marked) {
        return with_prompt(std::string(kStorageError) + marked.error());
    }
    // Looked up again so the reply does not depend on a pointer taken before the store was
    // changed. It cannot be null here: marking removes no message.
    found = mailbox_find(store, *id);
    std::string text = "From: " + fmt_callsign(found->from) + "  To: " + fmt_callsign(found->to) +
                       "\r\nDate: " + std::to_string(found->time) + "\r\nSubject: " + found->subject +
                       "\r\n\r\n" + found->body;
    return with_prompt(text);
}

// Runs one command line. Only the first word is upper-cased for the comparison, so "r 7" and "READ
// 7" do the same. Null means that nothing is sent back, which happens for quit alone; that only
// raises quit_requested and leaves the slot open.
std::optional<std::string> on_command(BbsSession& session, MailboxStore& store, const Callsign& peer,
                                      std::string_view line) {
    const auto words = ct::split_whitespace(line);
    if (words.empty()) return std::string(kPrompt);
    const std::string word = ct::ascii_upper(words[0]);
    if (word == "H" || word == "HELP") return with_prompt(kHelp);
    if (word == "L" || word == "LIST") return list_reply(store, peer);
    if (word == "R" || word == "READ") return read_reply(store, peer, words);
    if (word == "S" || word == "SEND") {
        session.mode = BbsMode{BbsModeKind::AwaitRecipient, {}, {}, {}};
        return with_prompt(kAskRecipient);
    }
    if (word == "Q" || word == "QUIT" || word == "B" || word == "BYE") {
        session.quit_requested = true;
        return std::nullopt;
    }
    return with_prompt(kUnknown);
}

std::string on_recipient(BbsSession& session, std::string_view line) {
    auto recipient = parse_callsign(ct::trim(line));
    if (!recipient) {
        // on_line() has already put the session back in Command mode, so the waiting mode must be
        // set again or the caller's next try would be taken as a command.
        session.mode = BbsMode{BbsModeKind::AwaitRecipient, {}, {}, {}};
        return with_prompt(kBadRecipient);
    }
    session.mode = BbsMode{BbsModeKind::AwaitSubject, std::move(*recipient), {}, {}};
    return with_prompt(kAskSubject);
}

// Takes the line untrimmed, and an empty subject passes. The store makes the same checks again,
// but refusing here lets the caller correct the subject before typing a body. A refused line puts
// `mode` back, which keeps the recipient already given.
std::string on_subject(BbsSession& session, BbsMode mode, std::string_view line) {
    if (ct::char_count(line) > kMailboxMaxSubjectChars || ct::has_control_char(line)) {
        session.mode = std::move(mode);
        return with_prompt(kBadSubject);
    }
    mode.kind = BbsModeKind::ComposeBody;
    mode.subject = std::string(line);
    mode.body.clear();
    session.mode = std::move(mode);
    return with_prompt(kAskBody);
}

std::string on_body_line(BbsSession& session, BbsMode mode, MailboxStore& store, const Callsign& peer,
                         std::string_view line) {
    // Upper or lower case both end the message, but the line must be exactly these three bytes:
    // with a space before or after, it becomes body text.
    if (line.size() == 3 && line[0] == '/' && ct::ascii_upper(line.substr(1)) == "EX") {
        // The dialogue is back in Command mode whether or not the store accepts the message;
        // `mode`, moved out by on_line(), still holds the recipient, subject and body for the call
        // below.
        session.mode = BbsMode{};
        auto stored = mailbox_store_message(store, peer, mode.recipient, MailboxMessageKind::P, mode.subject, mode.body);
        if (!stored) return with_prompt(std::string(kNotStored) + stored.error());
        return with_prompt(std::string(kStored) + std::to_string(*stored) + ".");
    }
    // Both sizes are bytes after UTF-8 decoding. With 8000 bytes in the body, a line of 190 still
    // fits (8190, then 8192 with its CR LF), while one of 191 is dropped and the earlier text
    // kept.
    if (line.size() + mode.body.size() > kBodyLineBudget) {
        session.mode = std::move(mode);
        return with_prompt(kBodyFull);
    }
    mode.body += line;
    mode.body += kLineEnd;
    session.mode = std::move(mode);
    return std::string(kPrompt);
}

// Moves the mode out and leaves Command behind, so each handler must set session.mode itself to
// stay in the dialogue or go a step further. A path that sets nothing ends at the command prompt.
std::optional<std::string> on_line(BbsSession& session, MailboxStore& store, const Callsign& peer,
                                   std::string_view line) {
    BbsMode mode = std::move(session.mode);
    session.mode = BbsMode{};
    switch (mode.kind) {
        case BbsModeKind::Command: return on_command(session, store, peer, line);
        case BbsModeKind::AwaitRecipient: return on_recipient(session, line);
        case BbsModeKind::AwaitSubject: return on_subject(session, std::move(mode), line);
        case BbsModeKind::ComposeBody: return on_body_line(session, std::move(mode), store, peer, line);
    }
    return std::nullopt;
}

}  // namespace

// Starts afresh in the slot: an earlier session there is replaced along with its unfinished line
// and draft. A slot out of range opens nothing and gives an empty banner.
std::string mailbox_bbs_open_session(BbsSlots& slots, std::size_t slot, const Callsign& own) {
    if (slot >= slots.size()) return {};
    slots[slot] = BbsSession{};
    std::string banner(kBannerHead);
    banner += fmt_callsign(own);
    banner += kBannerTail;
    return banner;
}

// Feeds received bytes to the session and returns the replies in line order. A line may arrive
// over several calls, as its start waits in session.line, and one call may finish several lines. A
// slot without an open session ignores the bytes.
std::vector<std::string> mailbox_bbs_interpreter(BbsSlots& slots, std::size_t slot, const Callsign& peer,
                                                 std::span<const std::uint8_t> bytes, MailboxStore& store) {
    std::vector<std::string> replies;
    if (slot >= slots.size() || !slots[slot]) return replies;
    BbsSession& session = *slots[slot];
    for (const std::uint8_t byte : bytes) {
        // An LF right after an overflow ends the discarded line too, or an
        // LF-only caller would lose the line after it as well.
        const bool ends_line =
            byte == '\r' || (byte == '\n' && (!session.line.empty() || session.line_overflow));
        // This is the LF of a CR LF pair, or a blank line ended by LF alone. An empty line
        // therefore reaches the handlers only through CR.
        if (byte == '\n' && !ends_line) continue;
        if (!ends_line) {
            if (session.line.size() >= kBbsLineMaxBytes) {
                // The flag stays set until the line ends, so the tail is not run as a command.
                // With the limit of 512, a 600-byte line is cleared at byte 513; the last 87 bytes
                // collect again and are discarded at the line end.
                session.line.clear();
                session.line_overflow = true;
            } else {
                session.line.push_back(static_cast<char>(byte));
            }
            continue;
        }
        // Decoded only once the line is complete, so a multi-byte character split between two
        // calls is not mistaken for invalid bytes.
        const std::string line = utf8_lossy(session.line);
        session.line.clear();
        // on_line() is not called, so the mode survives: a caller who was composing a body can go
        // on with the next line.
        if (session.line_overflow) {
            session.line_overflow = false;
            replies.emplace_back(kLineTooLong);
            continue;
        }
        if (auto reply = on_line(session, store, peer, line)) replies.push_back(std::move(*reply));
    }
    return replies;
}

// Closes the session and drops its unfinished line and any message not yet stored. An empty slot
// or one out of range is left alone.
void mailbox_bbs_reset(BbsSlots& slots, std::size_t slot) {
    if (slot < slots.size()) slots[slot].reset();
}

}  // namespace xrn
