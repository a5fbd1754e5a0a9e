// Mail commands: thin checks in front of the mailbox store. The store sets
// the number, the time and the unread state of a new message and applies
// its own limits; its error texts pass through unchanged, and its "no such
// message" answer (false) becomes "Message not found".
#include "xrn-runtime/api/api_mail.h"

#include <string>

#include "xrn-runtime/api/api_fields.h"
#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/services/mailbox.h"
#include "xrn-runtime/station/station.h"

namespace xrn {
namespace {

StationReply fail(std::string_view message) { return station_reply_error(std::string(message)); }

std::expected<std::uint64_t, std::string> message_id(const StationRequest& request) {
    const auto id = api_decimal(api_field(request.fields, "id"));
    if (!id) return std::unexpected(std::string(kApiInvalidMessageId));
    return *id;
}

// Only the exact letters name the other kinds: "b" is a private message.
MailboxMessageKind kind_of(std::string_view text) {
    if (text == "B") return MailboxMessageKind::B;
    if (text == "T") return MailboxMessageKind::T;
    return MailboxMessageKind::P;
}

// A store answer of "done" (true), "no such message" (false) or an error.
StationReply ok_or_not_found(const std::expected<bool, std::string>& done) {
    if (!done) return fail(done.error());
    if (!*done) return fail(kApiMessageNotFound);
    return api_reply_ok();
}

}  // namespace

StationReply api_mail_create(Station& station, StationRequest& request, std::uint64_t) {
    if (!station.config.callsign) return fail(kApiConfigureCallsign);
    const MailboxMessageKind kind = kind_of(api_field(request.fields, "kind"));
    const auto to = api_callsign(api_field(request.fields, "to"));
    if (!to) return fail(to.error());
    const auto stored = mailbox_store_message(station.mailbox, *station.config.callsign, *to, kind,
                                              api_field(request.fields, "subject"),
                                              api_field(request.fields, "body"));
    if (!stored) return fail(stored.error());
    return api_reply_ok();
}

StationReply api_mail_read(Station& station, StationRequest& request, std::uint64_t) {
    const auto id = message_id(request);
    if (!id) return fail(id.error());
    const MailboxMessage* message = mailbox_find(station.mailbox, *id);
    if (!message) return fail(kApiMessageNotFound);
    // The answer is the message as it was found; marking it read must not
    // change what the operator sees.
    std::string answer = json_object({
        {"from", json_string(fmt_callsign(message->from))},
        {"subject", json_string(message->subject)},
        {"body", json_string(message->body)},
    });
    if (auto marked = ok_or_not_found(mailbox_set_read(station.mailbox, *id, true)); !marked) return marked;
    return station_reply_json(std::move(answer));
}

StationReply api_mail_mark(Station& station, StationRequest& request, std::uint64_t) {
    const auto id = message_id(request);
    if (!id) return fail(id.error());
    const std::string_view word = api_field(request.fields, "read");
    if (word != "true" && word != "false") return fail(kApiReadWord);
    return ok_or_not_found(mailbox_set_read(station.mailbox, *id, word == "true"));
}

StationReply api_mail_delete(Station& station, StationRequest& request, std::uint64_t) {
    const auto id = message_id(request);
    if (!id) return fail(id.error());
    return ok_or_not_found(mailbox_delete_message(station.mailbox, *id));
}

}  // namespace xrn
