// The mailbox store: message files, their parser and the four operations.
//
// A message file is a few header lines, an empty line and the body, which
// runs to the end of the file byte for byte. Version 1 files (no type line)
// are still read; only version 2 is written. The read state lives in a
// marker file so that a message file is never rewritten after it was stored.
//
// Ids choose file names, never texts: a new id is the first one from
// `next_id` whose message file does not exist, so a file that failed to
// load is never overwritten either.
#include "xrn-runtime/services/mailbox.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/atomic_file.h"
#include "xrn-runtime/base/file_read.h"
#include "xrn-runtime/base/text_parse.h"
#include "xrn-runtime/base/unix_time.h"
#include "xrn-runtime/config/config_text.h"
#include "xrn-runtime/services/mailbox_files.h"

namespace xrn {
namespace {

namespace ct = config_text;

constexpr std::string_view kMagicV1 = "XRNMAIL1";
constexpr std::string_view kMagicV2 = "XRNMAIL2";
constexpr std::uint64_t kMaxId = UINT64_MAX;

std::string message_path(const MailboxStore& store, std::uint64_t id) {
    return store.dir + "/" + mailbox_file_stem(id) + ".msg";
}

std::string marker_path(const MailboxStore& store, std::uint64_t id) {
    return store.dir + "/" + mailbox_file_stem(id) + ".read";
}

std::uint64_t saturating_next(std::uint64_t id) { return id == kMaxId ? kMaxId : id + 1; }

// The header lines, cut at LF with a trailing CR dropped.
std::vector<std::string_view> header_lines(std::string_view header) {
    std::vector<std::string_view> lines;
    if (header.empty()) return lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = header.find('\n', start);
        std::string_view line = header.substr(start, end == std::string_view::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

std::expected<MailboxMessageKind, std::string> parse_kind(std::string_view text) {
    if (text == "P") return MailboxMessageKind::P;
    if (text == "B") return MailboxMessageKind::B;
    if (text == "T") return MailboxMessageKind::T;
    return std::unexpected(std::string("invalid message type"));
}

bool has_extension(std::string_view name, std::string_view extension) {
    return name.size() > extension.size() && name.ends_with(extension) &&
           name[name.size() - extension.size() - 1] == '.';
}

std::string folder_of_config(const std::string& config_path) {
    const std::string parent = std::filesystem::path(config_path).parent_path().string();
    return (parent.empty() ? std::string(".") : parent) + "/mailbox";
}

struct Loaded {
    MailboxMessage message;
    std::string name;  // file name in the folder
    bool canonical;    // the name is the one its id gives
};

// Keeps one message per id: the file named after the id wins, else the
// first by name. The others are reported and stay on disk untouched.
void drop_duplicate_ids(std::vector<Loaded>& loaded, MailboxStore& store) {
    std::stable_sort(loaded.begin(), loaded.end(), [](const Loaded& a, const Loaded& b) {
        if (a.message.id != b.message.id) return a.message.id < b.message.id;
        return a.canonical && !b.canonical;
    });
    std::vector<Loaded> kept;
    kept.reserve(loaded.size());
    for (auto& entry : loaded) {
        if (!kept.empty() && kept.back().message.id == entry.message.id) {
            store.warnings.push_back(store.dir + "/" + entry.name + ": duplicate ID");
            continue;
        }
        kept.push_back(std::move(entry));
    }
    loaded = std::move(kept);
}

}  // namespace

std::string_view mailbox_kind_letter(MailboxMessageKind kind) {
    switch (kind) {
        case MailboxMessageKind::B: return "B";
        case MailboxMessageKind::T: return "T";
        case MailboxMessageKind::P: break;
    }
    return "P";
}

std::string mailbox_file_stem(std::uint64_t id) {
    char text[24];
    std::snprintf(text, sizeof text, "%08llu", static_cast<unsigned long long>(id));
    return text;
}

std::string mailbox_format_message(const MailboxMessage& m) {
    std::string out;
    out.reserve(64 + m.subject.size() + m.body.size());
    out += kMagicV2;
    out += '\n';
    out += std::to_string(m.id);
    out += '\n';
    out += fmt_callsign(m.from);
    out += '\n';
    out += fmt_callsign(m.to);
    out += '\n';
    out += std::to_string(m.time);
    out += "\nfalse\n";
    out += mailbox_kind_letter(m.kind);
    out += '\n';
    out += m.subject;
    out += "\n\n";
    out += m.body;
    return out;
}

std::expected<MailboxMessage, std::string> mailbox_parse_message(std::string_view text) {
    const auto fail = [](const char* problem) { return std::unexpected(std::string(problem)); };
    const std::size_t split = text.find("\n\n");
    if (split == std::string_view::npos) return fail("missing message body");
    std::string_view body = text.substr(split + 2);
    const auto lines = header_lines(text.substr(0, split));
    // A value that keeps a CR (or any control character) past its line end
    // would not come back the same when the file is written again.
    for (const auto& header_line : lines) {
        if (ct::has_control_char(header_line)) return fail(kMailboxControlInHeader.data());
    }
    std::size_t next = 0;
    const auto line = [&]() -> const std::string_view* { return next < lines.size() ? &lines[next++] : nullptr; };

    const auto* magic = line();
    if (!magic) return fail("missing message version");
    const bool v2 = *magic == kMagicV2;
    if (!v2 && *magic != kMagicV1) return fail("unsupported MailBox file version");

    MailboxMessage m;
    const auto* id = line();
    if (!id) return fail("missing ID");
    const auto id_value = parse_decimal_u64(*id);
    if (!id_value) return fail("invalid ID");
    m.id = *id_value;

    const auto* from = line();
    if (!from) return fail("missing sender");
    auto sender = parse_callsign(*from);
    if (!sender) return fail("invalid sender");
    m.from = std::move(*sender);

    const auto* to = line();
    if (!to) return fail("missing recipient");
    auto recipient = parse_callsign(*to);
    if (!recipient) return fail("invalid recipient");
    m.to = std::move(*recipient);

    const auto* time = line();
    if (!time) return fail("missing timestamp");
    const auto time_value = parse_decimal_u64(*time);
    if (!time_value) return fail("invalid timestamp");
    m.time = *time_value;

    const auto* read = line();
    if (!read) return fail("missing read state");
    const auto read_value = parse_true_false(*read);
    if (!read_value) return fail("invalid read state");
    m.read = *read_value;

    if (v2) {
        const auto* kind = line();
        if (!kind) return fail("missing message type");
        auto kind_value = parse_kind(*kind);
        if (!kind_value) return std::unexpected(std::move(kind_value.error()));
        m.kind = *kind_value;
    }

    const auto* subject = line();
    if (subject) {
        m.subject = std::string(*subject);
    } else if (!body.empty() && body.front() == '\n') {
        // An empty subject: its line end and the blank line made three LFs,
        // and the header was cut before the subject line.
        body.remove_prefix(1);
    } else {
        return fail("missing subject");
    }
    if (line()) return fail("unexpected message metadata");
    m.body = std::string(body);
    return m;
}

std::expected<MailboxStore, std::string> mailbox_load_store(const std::string& config_path) {
    MailboxStore store;
    store.dir = folder_of_config(config_path);
    if (auto made = mailbox_files::create_folder(store.dir); !made) {
        return std::unexpected(store.dir + ": " + made.error());
    }
    auto names = mailbox_files::list_folder(store.dir);
    if (!names) {
        if (names.error().while_opening) return std::unexpected(store.dir + ": " + names.error().text);
        return std::unexpected(std::move(names.error().text));
    }
    // Sorted, so that the warnings and the choice among duplicates do not
    // depend on the file system's order.
    std::sort(names->begin(), names->end());
    const std::set<std::string> message_files(names->begin(), names->end());

    std::vector<Loaded> loaded;
    for (const auto& name : *names) {
        if (!has_extension(name, "msg")) continue;
        const std::string path = store.dir + "/" + name;
        auto text = fsio::read_file(path);
        if (!text) {
            store.warnings.push_back(path + ": " + text.error().text);
            continue;
        }
        if (!utf8_is_valid(*text)) {
            store.warnings.push_back(path + ": invalid UTF-8");
            continue;
        }
        auto message = mailbox_parse_message(*text);
        if (!message) {
            store.warnings.push_back(path + ": " + message.error());
            continue;
        }
        const std::string own_name = mailbox_file_stem(message->id) + ".msg";
        const bool canonical = name == own_name;
        // Marking and deleting go by the id's file name: a message under
        // another name whose id's file exists would let them hit that file.
        if (!canonical && message_files.contains(own_name)) {
            store.warnings.push_back(path + ": ID " + std::to_string(message->id) + " belongs to " + own_name);
            continue;
        }
        if (!message->read) message->read = fsio::path_exists(marker_path(store, message->id));
        loaded.push_back({std::move(*message), name, canonical});
    }
    drop_duplicate_ids(loaded, store);

    store.messages.reserve(loaded.size());
    for (auto& entry : loaded) store.messages.push_back(std::move(entry.message));
    store.next_id = store.messages.empty() ? 1 : saturating_next(store.messages.back().id);
    return store;
}

std::expected<std::uint64_t, std::string> mailbox_store_message(MailboxStore& store, const Callsign& from,
                                                                const Callsign& to, MailboxMessageKind kind,
                                                                std::string_view subject, std::string_view body) {
    return mailbox_store_message(store, from, to, kind, subject, body, unix_time_now());
}

std::expected<std::uint64_t, std::string> mailbox_store_message(MailboxStore& store, const Callsign& from,
                                                                const Callsign& to, MailboxMessageKind kind,
                                                                std::string_view subject, std::string_view body,
                                                                std::uint64_t unix_time) {
    const auto fail = [](std::string_view text) { return std::unexpected(std::string(text)); };
    if (store.messages.size() >= kMailboxMaxMessages) return fail(kMailboxLimitReached);
    // A file that is not UTF-8 would fail to load next time: refuse it now.
    if (!utf8_is_valid(subject)) return fail(kMailboxTextNotUtf8);
    if (ct::char_count(subject) > kMailboxMaxSubjectChars || ct::has_control_char(subject)) {
        return fail(kMailboxSubjectInvalid);
    }
    if (body.size() > kMailboxMaxBodyBytes) return fail(kMailboxBodyTooLong);
    if (!utf8_is_valid(body)) return fail(kMailboxTextNotUtf8);

    std::uint64_t id = store.next_id;
    while (fsio::path_exists(message_path(store, id)) || mailbox_find(store, id)) {
        if (id == kMaxId) return fail(kMailboxIdsExhausted);
        ++id;
    }

    MailboxMessage message{id, from, to, unix_time, false, kind, std::string(subject), std::string(body)};
    if (auto saved = save_file_atomically(message_path(store, id), mailbox_format_message(message)); !saved) {
        return std::unexpected("Cannot write MailBox message: " + saved.error());
    }
    store.messages.push_back(std::move(message));
    store.next_id = saturating_next(id);
    return id;
}

std::expected<bool, std::string> mailbox_set_read(MailboxStore& store, std::uint64_t id, bool read) {
    auto it = std::find_if(store.messages.begin(), store.messages.end(),
                           [&](const MailboxMessage& m) { return m.id == id; });
    if (it == store.messages.end()) return false;
    if (it->read == read) return true;
    if (read) {
        if (auto made = mailbox_files::create_marker(marker_path(store, id)); !made) {
            return std::unexpected("Cannot mark MailBox message read: " + made.error());
        }
    } else {
        if (auto removed = mailbox_files::remove_file(marker_path(store, id), false); !removed) {
            return std::unexpected("Cannot mark MailBox message unread: " + removed.error());
        }
    }
    it->read = read;
    return true;
}

std::expected<bool, std::string> mailbox_delete_message(MailboxStore& store, std::uint64_t id) {
    auto it = std::find_if(store.messages.begin(), store.messages.end(),
                           [&](const MailboxMessage& m) { return m.id == id; });
    if (it == store.messages.end()) return false;
    // A message file gone behind the program's back is reported, not
    // taken as deleted: the list keeps showing what the disk cannot confirm.
    if (auto removed = mailbox_files::remove_file(message_path(store, id), true); !removed) {
        return std::unexpected("Cannot delete MailBox message: " + removed.error());
    }
    store.messages.erase(it);
    if (auto marker = mailbox_files::remove_file(marker_path(store, id), false); !marker) {
        store.warnings.push_back("Cannot remove MailBox read marker: " + marker.error());
    }
    return true;
}

const MailboxMessage* mailbox_find(const MailboxStore& store, std::uint64_t id) {
    for (const auto& message : store.messages) {
        if (message.id == id) return &message;
    }
    return nullptr;
}

std::uint64_t mailbox_highest_id(const MailboxStore& store) {
    std::uint64_t highest = 0;
    for (const auto& message : store.messages) highest = std::max(highest, message.id);
    return highest;
}

}  // namespace xrn
