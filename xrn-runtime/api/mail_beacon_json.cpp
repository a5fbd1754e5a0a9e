// JSON form of the heard mail announcements; see mail_beacon_json.h.
#include "xrn-runtime/api/mail_beacon_json.h"

#include "xrn-runtime/api/record_json.h"
#include "xrn-runtime/base/json_writer.h"

namespace xrn {

// Renders the announcements that mail_announcement_find_recent selects for now_ms; the age rule
// lives in that function, the pointers it returns are used only within the loop, and no match
// leaves the array without rows.
std::string mail_announcements_json(const std::deque<MailAnnouncement>& heard, std::uint64_t now_ms) {
    std::vector<std::string> rows;
    for (const MailAnnouncement* a : mail_announcement_find_recent(heard, now_ms)) {
        rows.push_back(json_object({
            {"call", json_string(fmt_callsign(a->call))},
            {"interface", json_string(a->interface)},
            {"via", json_string(callsign_path_text(a->via))},
        }));
    }
    return json_array(rows);
}

}  // namespace xrn
