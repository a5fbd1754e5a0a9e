// The JSON form of the heard mail announcements, as the state snapshot
// shows them under "mailAnnouncements": an array, in list order, of
// {"call","interface","via"} objects ("via" the path's callsigns joined by
// one blank, "" when direct), holding only those younger than 30 minutes.
//
// Thread safety: pure function; the list belongs to the coordinator.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "xrn-runtime/services/mail_beacon.h"

namespace xrn {

std::string mail_announcements_json(const std::deque<MailAnnouncement>& heard, std::uint64_t now_ms);

}  // namespace xrn
