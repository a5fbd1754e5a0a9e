// Mailbox input from outside: message files and caller bytes.
//
// First byte even: the rest is a message file. The parser never crashes,
// and a message it accepts is written and read back to the same record
// (read flag aside, which the writer always writes as "false").
// First byte odd: the rest is what a caller sends, cut into blocks at 0xFF
// bytes. The dialogue never crashes and keeps its bounds. Its store points
// under a file, so /EX exercises the refusal path and writes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "xrn-runtime/services/mailbox.h"
#include "xrn-runtime/services/mailbox_dialogue.h"

namespace {

void parse_and_round_trip(std::string_view text) {
    auto parsed = xrn::mailbox_parse_message(text);
    if (!parsed) return;
    parsed->read = false;
    const auto again = xrn::mailbox_parse_message(xrn::mailbox_format_message(*parsed));
    if (!again) std::abort();
    const xrn::MailboxMessage& a = *parsed;
    const xrn::MailboxMessage& b = *again;
    if (a.id != b.id || a.from != b.from || a.to != b.to || a.time != b.time || b.read || a.kind != b.kind ||
        a.subject != b.subject || a.body != b.body) {
        std::abort();
    }
}

void talk(std::span<const std::uint8_t> bytes) {
    xrn::MailboxStore store;
    store.dir = "/dev/null/mailbox";
    store.messages.push_back({1, {"SP5AAA", 1}, {"SP5BBB", 0}, 0, false, xrn::MailboxMessageKind::P, "s", "b"});
    xrn::BbsSlots slots;
    xrn::mailbox_bbs_open_session(slots, 3, {"SP5BBB", 0});
    const xrn::Callsign peer{"SP5BBB", 0};
    while (!bytes.empty()) {
        std::size_t cut = 0;
        while (cut < bytes.size() && bytes[cut] != 0xFF) ++cut;
        xrn::mailbox_bbs_interpreter(slots, 3, peer, bytes.first(cut), store);
        const xrn::BbsSession& s = *slots[3];
        if (s.line.size() > xrn::kBbsLineMaxBytes || s.mode.body.size() > xrn::kMailboxMaxBodyBytes) std::abort();
        bytes = bytes.subspan(cut < bytes.size() ? cut + 1 : cut);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        parse_and_round_trip(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
    } else {
        talk(rest);
    }
    return 0;
}
