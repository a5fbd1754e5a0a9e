// Notification rules. The sound pair and the in-app entry are kept even when
// the desktop shell cannot take the event, so the web UI still shows and
// sounds what the native channel lost.
#include "xrn-runtime/station/station_notify.h"

#include <limits>

#include "xrn-runtime/base/unix_time.h"
#include "xrn-runtime/station/station.h"

namespace xrn {

namespace {

void offer(Station& station, DesktopEvent event) {
    if (station.desktop_events) station.desktop_events->try_send(std::move(event));
}

void raise(Station& station, NotificationKind kind, std::string title, std::string body) {
    if (station.stopping) return;
    if (kind == NotificationKind::yapp && !station.config.yapp_enabled) return;
    // A kind with every channel off returns on the next test, before an id is taken or the clock
    // is read, so ids are spent only on notifications that go somewhere.
    const NotificationChannels channels = station.config.notifications[kind];
    if (!channels.in_app && !channels.native && channels.sound == 0) return;

    NotificationEntry entry;
    entry.id = station.next_notification_id;
    const std::uint64_t now = unix_time_now();
    // A reading of 0 counts as no usable time, and the entry keeps its default time field.
    if (now != 0) entry.time = now;
    entry.kind = kind;
    entry.title = std::move(title);
    entry.body = std::move(body);
    entry.sound = channels.sound;
    // At the largest value the counter stays put instead of wrapping to 0, so ids never run
    // backwards.
    if (station.next_notification_id != std::numeric_limits<std::uint64_t>::max()) ++station.next_notification_id;

    if (channels.sound != 0) {
        // The sound travels with the entry's id. The trim below drops the oldest pairs first.
        station.notification_sounds.push_back({entry.id, channels.sound});
        while (station.notification_sounds.size() > kNotificationsMax) station.notification_sounds.pop_front();
    }
    if (channels.in_app) {
        // This has to be a copy, because the native branch below moves the entry into its event.
        station.notifications.push_back(entry);
        while (station.notifications.size() > kNotificationsMax) station.notifications.pop_front();
    }
    if (channels.native && station.desktop_events) {
        // The entry already carries its sound, so tones are offered alone only when the native
        // channel is off. With sound 3, native on gives one DesktopNotificationEvent, and native
        // off gives one DesktopTonesEvent holding 3.
        offer(station, DesktopNotificationEvent{std::move(entry)});
    } else if (channels.sound != 0 && station.desktop_events) {
        offer(station, DesktopTonesEvent{channels.sound});
    }
}

}  // namespace

void station_notify(Station& station, NotificationKind kind, std::string title, std::string body) {
    raise(station, kind, std::move(title), std::move(body));
}

void station_notify_with_body(Station& station, NotificationKind kind, std::string title, std::string body) {
    raise(station, kind, std::move(title), std::move(body));
}

bool station_operator_present(const Station& station) {
    if (station.presence_mode == "always") return true;
    if (station.presence_mode == "dnd") return false;
    return station.clock() - station.last_heartbeat <= station.heartbeat_timeout;
}

}  // namespace xrn
