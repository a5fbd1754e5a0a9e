// State snapshot rendering. The text is built by appending into one buffer,
// member after member, with the record forms of record_json.h; there is no
// document tree. The fresh render is the cached render with a throw-away
// cache, so both always give the same bytes.
//
// What may be reused: a history array while the history's revision stamp is
// the same; an MHeard row's text around its age (the age moves with the
// clock) while its entry compares equal; a mail row while its message
// compares equal, and the whole mail section when every row did. Everything
// else is small and rendered each time.
#include "xrn-runtime/api/snapshot.h"

#include <utility>

#include "xrn-runtime/api/mail_beacon_json.h"
#include "xrn-runtime/api/record_json.h"
#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/base/unix_time.h"
#include "xrn-runtime/services/transfer_status.h"
#include "xrn-runtime/station/station.h"

namespace xrn {
namespace {

// Renders the station into one JSON object in a single pass, reading the clocks once and appending
// to a reserved buffer. Some helpers append directly, others return a text or a reference into the
// cache, which is copied into the buffer at once. Rendering also updates the cache, so a cache
// must not be shared by two renders running at the same time. It has to stay with one station,
// because histories are recognised by revision number alone.
void append_key(std::string& out, std::string_view key, bool first = false) {
    if (!first) out.push_back(',');
    json_append_string(out, key);
    out.push_back(':');
}

const std::string& cached_history(SnapshotCache::HistoryText& slot, const History& history) {
    // The contents are not compared, so any change to a history must also change its revision;
    // otherwise the old text would keep being shown.
    if (slot.revision != history.revision.value) {
        slot.json = history_json(history);
        slot.revision = history.revision.value;
    }
    return slot.json;
}

SnapshotCache::HeardKey heard_key(const MHeardEntry& e) {
    // The same callsign heard with another SSID, interface or port gets a row of its own.
    return {e.call.call, e.call.ssid, e.interface, e.port};
}

SnapshotCache::HeardRow heard_row(const MHeardEntry& e) {
    // The same members as mheard_entry_json, cut around "age".
    std::string head = json_object({
        {"call", json_string(fmt_callsign(e.call))},
        {"interface", json_number(e.interface)},
        {"frames", json_number(e.frames)},
    });
    // Drops the closing brace so that the age can follow. The finished row is head, number, tail:
    // {"call":..,"frames":5 then ,"age": then 12 then ,"destination":..}.
    head.pop_back();
    head += ",\"age\":";
    std::string tail = json_object({
        {"destination", json_string(fmt_callsign(e.destination))},
        {"via", json_string(mheard_via_text(e))},
        {"port", json_number(e.port)},
        {"utc", json_string(format_utc_hms(e))},
        {"last_frame", json_string(e.last_frame)},
    });
    // The opening brace becomes the comma after the age. This relies on json_object putting the
    // brace at the very first byte.
    tail.front() = ',';
    return {e, std::move(head), std::move(tail)};
}

void append_heard(std::string& out, const MHeardList& list, SnapshotCache& cache, std::uint64_t unix_now,
                  std::uint64_t monotonic_ms) {
    std::map<SnapshotCache::HeardKey, SnapshotCache::HeardRow> rows;
    out.push_back('[');
    bool first = true;
    for (const auto& entry : list) {
        auto key = heard_key(entry);
        // Taking the node out of the old map lets its texts be moved into the new one without
        // copying. A second entry with the same key would find nothing here and be rendered
        // afresh.
        auto node = cache.heard.extract(key);
        SnapshotCache::HeardRow row =
            (!node.empty() && node.mapped().entry == entry) ? std::move(node.mapped()) : heard_row(entry);
        if (!first) out.push_back(',');
        first = false;
        out += row.head;
        // Worked out on every render and kept out of the cached texts; an entry that did not
        // change still grows older.
        out += std::to_string(mheard_entry_age(entry, unix_now, monotonic_ms));
        out += row.tail;
        rows.insert_or_assign(std::move(key), std::move(row));
    }
    out.push_back(']');
    cache.heard = std::move(rows);  // rows of entries no longer listed are dropped
}

// Compares each field that mail_json writes. A field added to the row must be added here too, or a
// change in it would leave the old text in place. The short fields come first, so the body is
// compared only when all else agrees.
bool same_message(const MailboxMessage& a, const MailboxMessage& b) {
    return a.id == b.id && a.read == b.read && a.time == b.time && a.kind == b.kind && a.from == b.from &&
           a.to == b.to && a.subject == b.subject && a.body == b.body;
}

std::string mail_json(const MailboxMessage& m) {
    // The values are matched to MailRowFields by position, so they must follow its declaration
    // order. Pointers and views borrow from the message only for this call.
    return mail_row_json({m.id, &m.from, &m.to, m.subject, m.body,
                          mail_kind_letter(static_cast<std::uint8_t>(m.kind)), m.read, m.time});
}

const std::string& cached_mail(const std::vector<MailboxMessage>& messages, SnapshotCache& cache) {
    // Shown last stored first.
    if (cache.mail_valid && cache.mail.size() == messages.size()) {
        bool same = true;
        for (std::size_t i = 0; i < messages.size() && same; ++i) {
            // The cache is in shown order and the mailbox in stored order, so the indexes mirror
            // each other: of 3 messages, cached row 0 is compared with message 2.
            same = same_message(cache.mail[i].message, messages[messages.size() - 1 - i]);
        }
        if (same) return cache.mail_json;
    }
    // Rows are looked up by id because positions shift. When one message joins 500 others, every
    // row moves by one place, yet only the new one is rendered.
    std::map<std::uint64_t, std::size_t> old_rows;
    for (std::size_t i = 0; i < cache.mail.size(); ++i) old_rows.emplace(cache.mail[i].message.id, i);
    std::vector<SnapshotCache::MailRow> rows;
    rows.reserve(messages.size());
    // Two bytes for the brackets, then each row plus a comma. Rows of 10 and 20 bytes reserve 34,
    // one more than the 33 used.
    std::size_t size = 2;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        const auto old = old_rows.find(it->id);
        if (old != old_rows.end() && same_message(cache.mail[old->second].message, *it)) {
            rows.push_back(std::move(cache.mail[old->second]));
        } else {
            rows.push_back({*it, mail_json(*it)});
        }
        size += rows.back().json.size() + 1;
    }
    std::string section;
    section.reserve(size);
    section.push_back('[');
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) section.push_back(',');
        section += rows[i].json;
    }
    section.push_back(']');
    // The rows and the joined text are replaced together, since the shortcut above returns the
    // text on the strength of the rows. The returned reference holds until the cache next changes.
    cache.mail = std::move(rows);
    cache.mail_json = std::move(section);
    cache.mail_valid = true;
    return cache.mail_json;
}

std::string interface_json(std::size_t index, const InterfaceRuntime& i) {
    // The fields are views into the interface record, which must not change before the JSON text
    // is built.
    InterfaceStatusFields f;
    f.id = index;
    f.name = i.name;
    f.description = i.description;
    f.endpoint = i.endpoint.text;
    f.enabled = i.enabled;
    f.online = i.connection.has_value();
    // The queue and write counts live in the connection, so they can be read only while there is
    // one; otherwise the defaults of 0 stand.
    if (i.connection) {
        f.queued_frames = tnc_queued_frames(*i.connection);
        f.written_frames = i.connection->frames_written;
        f.invalid_frames = i.kiss_errors;
    }
    f.proxy_port = i.proxy_port.value_or(0);
    f.proxy_clients = proxy_client_count(i.proxy);
    if (i.proxy.error) f.proxy_error = *i.proxy.error;
    f.connection_error = i.last_error;
    return interface_status_json(f);
}

std::size_t mailbox_session_count(const Station& station) {
    if (!station.mailbox_sessions) return 0;
    std::size_t count = 0;
    for (const auto& slot : station.mailbox_sessions->slots) count += slot.has_value() ? 1 : 0;
    return count;
}

}  // namespace

std::string render_snapshot(const Station& station) {
    SnapshotCache scratch;
    return render_snapshot(station, scratch);
}

std::string render_snapshot(const Station& station, SnapshotCache& cache) {
    // One reading of each clock serves the whole text, so the uptime, the heard ages and the
    // choice of announcements all refer to the same moment.
    const std::uint64_t now = now_ms(station);
    const std::uint64_t unix_now = unix_time_now();
    const StationConfig& config = station.config;

    // Only a guess for the reservation, based on the texts of the last render: 40 heard stations
    // add 10240 bytes. A wrong guess costs memory or a reallocation, never a wrong result.
    std::size_t estimate = 4096 + cache.monitor.json.size() + cache.mail_json.size();
    for (const auto& s : cache.sessions) estimate += s.json.size();
    estimate += station.mheard.size() * 256;
    std::string out;
    out.reserve(estimate);

    out.push_back('{');
    // The only key written without a leading comma; a member placed ahead of it would have to take
    // over that flag.
    append_key(out, "callsign", true);
    out += json_optional_callsign(config.callsign);
    append_key(out, "operator");
    json_append_string(out, config.myname);
    append_key(out, "uptime");
    // Whole seconds, rounded down: 59999 ms gives 59.
    out += json_number(now / 1000);
    append_key(out, "rx");
    out += json_number(station.rx_frames);
    append_key(out, "tx");
    out += json_number(station.tx_frames);
    append_key(out, "stopping");
    out += json_bool(station.stopping);

    append_key(out, "update");
    std::optional<std::string> update;
    // A stored result is shown only while update checks are switched on. It is inserted unescaped,
    // so it must itself be valid JSON.
    if (config.check_updates && station.update_status) update = update_result_get(*station.update_status);
    out += update ? *update : json_null();

    append_key(out, "sessions");
    out.push_back('[');
    for (std::size_t slot = 0; slot < kSessionSlots; ++slot) {
        if (slot) out.push_back(',');
        // The explicit string_view selects the overload that takes finished history text.
        out += session_status_json(slot, station.terminal_sessions.slots[slot],
                                   std::string_view(cached_history(cache.sessions[slot],
                                                                   station.session_histories[slot])),
                                   slot_transfer_status(station.transfers, slot));
    }
    out.push_back(']');

    append_key(out, "interfaces");
    out.push_back('[');
    for (std::size_t i = 0; i < station.interfaces.size(); ++i) {
        if (i) out.push_back(',');
        out += interface_json(i, station.interfaces[i]);
    }
    out.push_back(']');

    append_key(out, "monitor");
    out += cached_history(cache.monitor, station.monitor);

    append_key(out, "notificationSounds");
    out.push_back('[');
    for (std::size_t i = 0; i < station.notification_sounds.size(); ++i) {
        if (i) out.push_back(',');
        out += notification_sound_json(station.notification_sounds[i].id, station.notification_sounds[i].tones);
    }
    out.push_back(']');

    append_key(out, "notifications");
    out.push_back('[');
    for (std::size_t i = 0; i < station.notifications.size(); ++i) {
        if (i) out.push_back(',');
        out += notification_entry_json(station.notifications[i]);
    }
    out.push_back(']');

    append_key(out, "heard");
    append_heard(out, station.mheard, cache, unix_now, now);

    append_key(out, "mail");
    out += cached_mail(station.mailbox.messages, cache);

    append_key(out, "locator");
    json_append_string(out, config.locator);
    append_key(out, "mailAnnouncements");
    // Takes the station's own clock, as the uptime does, and not the Unix time.
    out += mail_announcements_json(station.mail_announcements, now);
    append_key(out, "mailboxEnabled");
    out += json_bool(config.mailbox_enabled);
    append_key(out, "mailboxSessions");
    out += json_number(mailbox_session_count(station));
    append_key(out, "yappEnabled");
    out += json_bool(config.yapp_enabled);
    out.push_back('}');
    return out;
}

}  // namespace xrn
