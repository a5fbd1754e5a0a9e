// API commands of the mail view: the local operator writes, reads, marks and
// deletes messages of the station's mailbox store.
//
// Messages are chosen by their number only (the field `id`, a decimal
// number); no text of a request ever reaches a path, and the store checks
// the texts of a new message itself. The mailbox list reaches the page
// through the state snapshot, not through these commands.
//
// Thread safety: coordinator thread only (called by the command router).
#pragma once

#include <cstdint>
#include <string_view>

#include "xrn-runtime/base/command_channel.h"

namespace xrn {

struct Station;

inline constexpr std::string_view kApiInvalidMessageId = "Invalid message ID";
inline constexpr std::string_view kApiMessageNotFound = "Message not found";
inline constexpr std::string_view kApiReadWord = "read must be true or false";

// Fields `kind` ("B", "T", else private), `to`, `subject`, `body`; the
// sender is the station's callsign. {"ok":true}
StationReply api_mail_create(Station& station, StationRequest& request, std::uint64_t now_ms);
// Field `id`; marks the message read. {"from","subject","body"} as found.
StationReply api_mail_read(Station& station, StationRequest& request, std::uint64_t now_ms);
// Fields `id`, `read` ("true"/"false"). {"ok":true}
StationReply api_mail_mark(Station& station, StationRequest& request, std::uint64_t now_ms);
// Field `id`. {"ok":true}
StationReply api_mail_delete(Station& station, StationRequest& request, std::uint64_t now_ms);

}  // namespace xrn
