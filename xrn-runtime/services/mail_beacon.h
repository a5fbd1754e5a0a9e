// The mail beacon: UI frames to "MAIL" that list the callsigns with unread
// mail in this station's mailbox, and the list of such announcements heard
// from other stations that name this station.
//
// This module makes the beacon lines and keeps the heard list; the station
// decides when a line goes out (its poll and mail check) and which received
// frames count as announcements.
//
// Thread safety: none; everything here belongs to the station and is used
// on the coordinator thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "xrn-runtime/base/callsign.h"
#include "xrn-runtime/services/mailbox.h"

namespace xrn {

inline constexpr std::size_t kMailBeaconLineMaxBytes = 240;

// One heard mail announcement of another station.
struct MailAnnouncement {
    Callsign call;               // the announcing station
    std::string interface;       // name of the interface it was heard on
    std::vector<Callsign> via;   // the path back to it
    std::uint64_t heard = 0;     // station ms
};

inline constexpr std::size_t kMailAnnouncementsMax = 64;
inline constexpr std::size_t kMailNotifiedCallsMax = 256;
inline constexpr std::uint64_t kMailAnnouncementMaxAgeMs = 1800000;

// The lines of one mail beacon: "HEADER:" and the recipients of every
// unread private or traffic message, each once, in byte order, spread over
// lines of at most 240 bytes that each begin with the header again. No such
// message: no line.
std::vector<std::string> mail_beacon_text(std::string_view header, const std::vector<MailboxMessage>& messages);

// Records an announcement at the front of `heard` (newest first): entries
// 30 minutes old or older are dropped first, an earlier entry of the same
// station is replaced, and at most 64 are kept. True when this station has
// not caused a notification before; it is then remembered in `notified`,
// which takes no more names once it holds 256.
bool mail_beacon_record_heard(std::deque<MailAnnouncement>& heard, std::set<std::string>& notified,
                              const Callsign& call, std::string_view interface, std::vector<Callsign> via,
                              std::uint64_t now_ms);

// The announcements younger than 30 minutes (age = now - heard, 0 when
// negative, at most 1799999 ms), in list order.
std::vector<const MailAnnouncement*> mail_announcement_find_recent(const std::deque<MailAnnouncement>& heard,
                                                                   std::uint64_t now_ms);

}  // namespace xrn
