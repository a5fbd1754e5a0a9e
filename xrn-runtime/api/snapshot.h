// The state snapshot: the one JSON object from which the web UI draws the
// running station. The coordinator renders it (outside any lock) and
// publishes the text in the SharedSnapshot; GET /api/state answers the
// published text without touching the station.
//
// The object has 19 members in a fixed order: callsign, operator, uptime,
// rx, tx, stopping, update, sessions (always 8), interfaces, monitor,
// notificationSounds, notifications, heard, mail (last stored first),
// locator, mailAnnouncements, mailboxEnabled, mailboxSessions, yappEnabled.
//
// It is rendered twice a second whether anybody reads it or not, and the
// big sections (histories, MHeard, mail) can reach megabytes, so the
// coordinator keeps a SnapshotCache between renders: a history's array is
// kept while its revision stamp stays the same, an MHeard row (all of it
// but the age) and a mail row while their record is unchanged. A cached
// render gives exactly the bytes of a fresh one.
//
// Thread safety: coordinator thread only (it reads the station); the cache
// belongs to the coordinator. The result is a plain text.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "xrn-runtime/services/mailbox.h"
#include "xrn-runtime/sessions/session_table.h"
#include "xrn-runtime/stores/mheard.h"

namespace xrn {

struct Station;

struct SnapshotCache {
    struct HistoryText {
        std::uint64_t revision = 0;  // no stamp is 0, so a fresh cache misses
        std::string json;
    };
    struct HeardRow {
        MHeardEntry entry;
        std::string head;  // up to and including "age":
        std::string tail;  // from ,"destination" to the closing brace
    };
    struct MailRow {
        MailboxMessage message;
        std::string json;
    };
    using HeardKey = std::tuple<std::string, std::uint8_t, std::uint64_t, std::uint8_t>;

    std::array<HistoryText, kSessionSlots> sessions;
    HistoryText monitor;
    std::map<HeardKey, HeardRow> heard;
    std::vector<MailRow> mail;  // in render order
    std::string mail_json;      // the section as last rendered
    bool mail_valid = false;
};

// A pure function of the station and the clocks; never fails.
std::string render_snapshot(const Station& station);

// The same bytes, reusing the cache's texts for unchanged sections.
std::string render_snapshot(const Station& station, SnapshotCache& cache);

}  // namespace xrn
