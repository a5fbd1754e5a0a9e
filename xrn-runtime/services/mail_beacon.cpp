// Mail beacon lines and the list of heard announcements.
//
// Lines are made fresh from the stored messages each time a beacon is due,
// so a message read in the meantime is not announced again.
#include "xrn-runtime/services/mail_beacon.h"

#include <algorithm>

namespace xrn {
namespace {

std::uint64_t age_of(const MailAnnouncement& a, std::uint64_t now_ms) {
    return now_ms > a.heard ? now_ms - a.heard : 0;
}

}  // namespace

std::vector<std::string> mail_beacon_text(std::string_view header, const std::vector<MailboxMessage>& messages) {
    std::set<std::string> recipients;  // std::string orders by bytes
    for (const auto& message : messages) {
        if (!message.read && message.kind != MailboxMessageKind::B) recipients.insert(fmt_callsign(message.to));
    }
    std::vector<std::string> lines;
    const std::string start = std::string(header) + ":";
    std::string line = start;
    for (const auto& recipient : recipients) {
        // A line always takes at least one recipient, so a long header can
        // never produce empty lines.
        if (line.size() > start.size() && line.size() + 1 + recipient.size() > kMailBeaconLineMaxBytes) {
            lines.push_back(std::move(line));
            line = start;
        }
        line += ' ';
        line += recipient;
    }
    if (line.size() > start.size()) lines.push_back(std::move(line));
    return lines;
}

bool mail_beacon_record_heard(std::deque<MailAnnouncement>& heard, std::set<std::string>& notified,
                              const Callsign& call, std::string_view interface, std::vector<Callsign> via,
                              std::uint64_t now_ms) {
    std::erase_if(heard, [&](const MailAnnouncement& a) {
        return age_of(a, now_ms) >= kMailAnnouncementMaxAgeMs || a.call == call;
    });
    heard.push_front(MailAnnouncement{call, std::string(interface), std::move(via), now_ms});
    while (heard.size() > kMailAnnouncementsMax) heard.pop_back();
    if (notified.size() >= kMailNotifiedCallsMax) return false;
    return notified.insert(fmt_callsign(call)).second;
}

std::vector<const MailAnnouncement*> mail_announcement_find_recent(const std::deque<MailAnnouncement>& heard,
                                                                   std::uint64_t now_ms) {
    std::vector<const MailAnnouncement*> recent;
    for (const auto& a : heard) {
        if (age_of(a, now_ms) < kMailAnnouncementMaxAgeMs) recent.push_back(&a);
    }
    return recent;
}

}  // namespace xrn
