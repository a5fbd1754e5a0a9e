// Web settings, presence, test notifications and the autostart request.
// web.conf is read fresh for every command and written back whole; the
// station's own presence copy changes only after the file is saved, so a
// failed save changes nothing the operator can see.
#include "xrn-runtime/api/api_settings.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "xrn-runtime/api/api_fields.h"
#include "xrn-runtime/base/atomic_file.h"
#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/base/unix_time.h"
#include "xrn-runtime/station/desktop_event.h"
#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_notify.h"

namespace xrn {
namespace {

StationReply fail(std::string_view message) { return station_reply_error(std::string(message)); }

constexpr std::array<std::uint64_t, 4> kRetentionChoices = {7, 30, 90, 365};

std::expected<void, std::string> save_web_config(const std::string& path, const WebConfig& web) {
    if (auto backup = make_backup_copy(path); !backup) return std::unexpected(std::move(backup.error()));
    return save_file_atomically(path, format_web_config(web));
}

std::optional<bool> true_false(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

bool presence_mode_valid(std::string_view mode) { return mode == "auto" || mode == "always" || mode == "dnd"; }

// A test entry: the next id and the wall clock, kind critical, no tones.
NotificationEntry test_entry(const Station& station, std::string_view body) {
    NotificationEntry entry;
    entry.id = station.next_notification_id;
    entry.time = unix_time_now();
    entry.kind = NotificationKind::critical;
    entry.title = std::string(kTestNotificationTitle);
    entry.body = std::string(body);
    entry.sound = 0;
    return entry;
}

// A desktop event offered without waiting. A closed channel means the shell
// is gone, which the operator hears as "no desktop shell".
StationReply offer_test_event(Station& station, DesktopEvent event, std::string_view no_shell) {
    if (!station.desktop_events) return fail(no_shell);
    switch (station.desktop_events->try_send(std::move(event))) {
        case SendStatus::sent: return api_reply_ok();
        case SendStatus::full: return fail(kApiDesktopQueueBusy);
        case SendStatus::closed: break;
    }
    return fail(no_shell);
}

StationReply test_in_app(Station& station) {
    station.notifications.push_back(test_entry(station, kTestInAppBody));
    if (station.next_notification_id != std::numeric_limits<std::uint64_t>::max()) ++station.next_notification_id;
    while (station.notifications.size() > kNotificationsMax) station.notifications.pop_front();
    return api_reply_ok();
}

}  // namespace

std::string web_details_json(const WebConfig& web, std::string_view path) {
    const std::string retention =
        web.statistics_retention_days ? std::to_string(*web.statistics_retention_days) : std::string("continuous");
    return json_object({
        {"runtime", json_string("desktop")},
        {"webPanel", json_bool(false)},
        {"presenceMode", json_string(web.presence_mode)},
        {"presenceBarEnabled", json_bool(web.presence_bar_enabled)},
        {"absenceProfile", json_number(web.absence_profile)},
        {"heartbeatTimeout", json_number(web.heartbeat_timeout)},
        {"statisticsEnabled", json_bool(web.statistics_enabled)},
        {"statisticsRetentionDays", json_string(retention)},
        {"path", json_string(path)},
    });
}

StationReply api_web_details(Station& station, StationRequest&, std::uint64_t) {
    auto web = parse_web_config(station.web_config_path);
    if (!web) return fail(web.error());
    return station_reply_json(web_details_json(*web, station.web_config_path));
}

StationReply api_preferences_save(Station& station, StationRequest& request, std::uint64_t) {
    auto web = parse_web_config(station.web_config_path);
    if (!web) return fail(web.error());
    const auto enabled = true_false(api_field(request.fields, "statistics_enabled"));
    if (!enabled) return fail(kApiInvalidStatisticsSetting);
    const std::string_view retention_text = api_field(request.fields, "statistics_retention_days");
    std::optional<std::uint64_t> retention;
    if (retention_text != "continuous") {
        retention = api_decimal(retention_text);
        if (!retention || std::find(kRetentionChoices.begin(), kRetentionChoices.end(), *retention) ==
                              kRetentionChoices.end()) {
            return fail(kApiInvalidStatisticsRetention);
        }
    }
    web->statistics_enabled = *enabled;
    web->statistics_retention_days = retention;
    // The station takes the new values with its next read of the file.
    if (auto saved = save_web_config(station.web_config_path, *web); !saved) return fail(saved.error());
    return api_reply_ok();
}

StationReply api_presence_mode(Station& station, StationRequest& request, std::uint64_t) {
    const std::string_view mode = api_field(request.fields, "mode");
    if (!presence_mode_valid(mode)) return fail(kApiInvalidPresenceMode);
    auto web = parse_web_config(station.web_config_path);
    if (!web) return fail(web.error());
    web->presence_mode = std::string(mode);
    if (auto saved = save_web_config(station.web_config_path, *web); !saved) return fail(saved.error());
    station.presence_mode = std::string(mode);
    return station_reply_json(json_object({
        {"ok", json_bool(true)},
        {"presenceMode", json_string(mode)},
        {"available", json_bool(station_operator_present(station))},
    }));
}

StationReply api_presence_heartbeat(Station& station, StationRequest&, std::uint64_t) {
    station.last_heartbeat = station.clock();
    return station_reply_json(json_object({
        {"ok", json_bool(true)},
        {"available", json_bool(station_operator_present(station))},
    }));
}

StationReply api_notifications_test(Station& station, StationRequest& request, std::uint64_t) {
    const std::string_view channel = api_field(request.fields, "channel");
    if (channel == "in-app") return test_in_app(station);
    if (channel == "native") {
        return offer_test_event(station, DesktopNotificationEvent{test_entry(station, kTestNativeBody)},
                                kApiNativeDesktopOnly);
    }
    if (channel == "sound") return offer_test_event(station, DesktopTonesEvent{1}, kApiSoundDesktopOnly);
    return fail(kApiUnknownTestChannel);
}

StationReply api_desktop_autostart(Station& station, StationRequest& request, std::uint64_t) {
    return api_desktop_autostart_waiting(station, request, kAutostartReplyWait);
}

StationReply api_desktop_autostart_waiting(Station& station, StationRequest& request,
                                           std::chrono::milliseconds wait) {
    const std::string_view enabled = api_field(request.fields, "enabled");
    AutostartWanted wanted = AutostartWanted::query;
    if (enabled == "true") {
        wanted = AutostartWanted::on;
    } else if (enabled == "false") {
        wanted = AutostartWanted::off;
    } else if (!enabled.empty()) {
        return fail(kApiInvalidAutostart);
    }
    if (!station.desktop_events) return fail(kApiDesktopUnavailable);

    auto [reply_sender, reply] = make_channel<AutostartReply>(1);
    DesktopEvent event = DesktopAutostartEvent{wanted, std::move(reply_sender)};
    switch (station.desktop_events->try_send(std::move(event))) {
        case SendStatus::sent: break;
        case SendStatus::full: return fail(kApiDesktopPreferencesBusy);
        // The event, and with it the only reply sender, is still ours: the
        // shell is gone and can never answer.
        case SendStatus::closed: return fail(kApiDesktopNoResponse);
    }
    auto answer = reply.recv_for(wait);
    if (!answer) return fail(kApiDesktopNoResponse);
    if (!*answer) return fail(answer->error());
    return station_reply_json(json_object({
        {"enabled", json_bool(**answer)},
        {"available", json_bool(true)},
    }));
}

}  // namespace xrn
