// The services layer (xrn-runtime/services/): what callers are served over
// the sessions: the mailbox and its dialogue, the mail beacon, YAPP files
// and transfers, the automation with its beacons, remote commands and
// templates. It may use sessions/, stores/, config/ and base/; the station
// above owns and drives the services.
//
// The mailbox store: the messages of the station's local mailbox (the BBS
// that callers reach over AX.25), one text file per message in the folder
// "mailbox" beside station.conf.
//
// Files are named after the message id only, zero-padded to 8 digits:
// "00000007.msg" holds the message, an empty "00000007.read" beside it says
// it has been read. No text of a caller or of the operator ever reaches a
// path. A message file is written once, whole, with the atomic save, and
// never rewritten: marking read creates or removes the marker instead.
//
// Opening never fails on a bad message file: it is reported in `warnings`
// and left untouched on disk. The loader keeps ids unique: a file whose id
// is already held by another file is reported and skipped, so that marking
// or deleting by id can never touch the wrong file.
//
// The four operations (open, store, mark, delete) serve the dialogue, the
// mail beacon and the operator's mail commands alike; the message list is
// read in place. Every error text is English and meant for the caller as it
// stands (a BBS reply, an API error).
//
// Thread safety: none. The store belongs to the station and is used on the
// coordinator thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "xrn-runtime/base/callsign.h"

namespace xrn {

// The numeric values are the API's kind numbers (P 0, B 1, T 2).
enum class MailboxMessageKind : std::uint8_t { P = 0, B = 1, T = 2 };

struct MailboxMessage {
    std::uint64_t id = 0;  // 1 and up, unique in the store
    Callsign from;
    Callsign to;
    std::uint64_t time = 0;  // Unix seconds when stored; 0 before 1970
    bool read = false;
    MailboxMessageKind kind = MailboxMessageKind::P;
    std::string subject;  // at most 80 characters, no control character
    std::string body;     // at most 8192 bytes of UTF-8
};

inline constexpr std::size_t kMailboxMaxMessages = 1000;
inline constexpr std::size_t kMailboxMaxSubjectChars = 80;
inline constexpr std::size_t kMailboxMaxBodyBytes = 8192;

struct MailboxStore {
    std::string dir;                       // the "mailbox" folder beside station.conf
    std::vector<MailboxMessage> messages;  // ascending by id
    std::vector<std::string> warnings;     // "PATH: problem", one per file not loaded
    std::uint64_t next_id = 1;             // the first id to try for the next message
};

inline constexpr std::string_view kMailboxLimitReached = "MailBox message limit reached (1000)";
inline constexpr std::string_view kMailboxSubjectInvalid = "Subject must be at most 80 characters";
inline constexpr std::string_view kMailboxBodyTooLong = "Message body exceeds 8192 bytes";
inline constexpr std::string_view kMailboxTextNotUtf8 = "Message text must be valid UTF-8";
inline constexpr std::string_view kMailboxIdsExhausted = "MailBox message ID space exhausted";
// The parse problem of a header line that holds a control character.
inline constexpr std::string_view kMailboxControlInHeader = "control character in message metadata";

// "P", "B" or "T".
std::string_view mailbox_kind_letter(MailboxMessageKind kind);

// "00000007"; more digits when the id needs them.
std::string mailbox_file_stem(std::uint64_t id);

// The text of a message file (always the current version, read flag
// "false") and its parser (both versions). The parser's `read` is the flag
// inside the file; the marker file is the store's business. Parse errors
// are the short problem texts ("missing ID", "invalid sender", ...).
std::string mailbox_format_message(const MailboxMessage& message);
std::expected<MailboxMessage, std::string> mailbox_parse_message(std::string_view text);

// Opens the store in the folder "mailbox" beside the configuration file
// ("." when the path has no folder), creating the folder when needed. Errors:
// "FOLDER: system text" when the folder cannot be made or opened.
std::expected<MailboxStore, std::string> mailbox_load_store(const std::string& config_path);

// Stores a new unread message dated now and returns its id. The caller's
// texts are checked here (limit, subject, body), so every caller gets the
// same refusals.
std::expected<std::uint64_t, std::string> mailbox_store_message(MailboxStore& store, const Callsign& from,
                                                                const Callsign& to, MailboxMessageKind kind,
                                                                std::string_view subject, std::string_view body);
// The same, dated `unix_time` (tests and callers that hold the time).
std::expected<std::uint64_t, std::string> mailbox_store_message(MailboxStore& store, const Callsign& from,
                                                                const Callsign& to, MailboxMessageKind kind,
                                                                std::string_view subject, std::string_view body,
                                                                std::uint64_t unix_time);

// Marks a message read or unread; false when no message has that id. On an
// error the message keeps its state.
std::expected<bool, std::string> mailbox_set_read(MailboxStore& store, std::uint64_t id, bool read);

// Deletes a message; false when no message has that id. On an error the
// message stays. A read marker that cannot be removed only adds a warning.
std::expected<bool, std::string> mailbox_delete_message(MailboxStore& store, std::uint64_t id);

// The message with that id, or null.
const MailboxMessage* mailbox_find(const MailboxStore& store, std::uint64_t id);

// The highest stored id, 0 for an empty store.
std::uint64_t mailbox_highest_id(const MailboxStore& store);

}  // namespace xrn
