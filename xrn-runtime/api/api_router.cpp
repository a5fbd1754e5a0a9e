// The command router. One table lists every command name in the order the
// names are compared (first equal name wins; "ping" and "ping/status" share
// a branch, so do "config/check" and "config/save"). A row without a handler
// is a name the router itself never runs: "config/save" rebuilds the
// station, so only the owner's entry below takes it; through the plain
// entry it answers "Unknown command" like a name that is not in the table.
#include "xrn-runtime/api/api_router.h"

#include <cstdint>

#include "xrn-runtime/api/api_config.h"
#include "xrn-runtime/api/api_files.h"
#include "xrn-runtime/api/api_interfaces.h"
#include "xrn-runtime/api/api_mail.h"
#include "xrn-runtime/api/api_settings.h"
#include "xrn-runtime/api/api_terminal.h"
#include "xrn-runtime/station/station.h"

namespace xrn {
namespace {

using ApiHandler = StationReply (*)(Station&, StationRequest&, std::uint64_t now_ms);

struct ApiRoute {
    std::string_view name;
    ApiHandler handler;  // null: the family is not available
};

constexpr ApiRoute kApiRoutes[] = {
    {"desktop/autostart", api_desktop_autostart},
    {"ping", api_ping},
    {"ping/status", api_ping_status},
    {"connect", api_connect},
    {"disconnect-all", api_disconnect_all},
    {"disconnect", api_disconnect},
    {"send", api_send},
    {"broadcast", api_broadcast},
    {"clear", api_clear},
    {"beacon", api_beacon},
    {"reconnect", api_reconnect},
    {"retry", api_retry},
    {"config", api_config},
    {"stats", api_stats},
    {"preferences/save", api_preferences_save},
    {"web/details", api_web_details},
    {"notifications/test", api_notifications_test},
    {"presence/mode", api_presence_mode},
    {"presence/heartbeat", api_presence_heartbeat},
    {"config/details", api_config_details},
    {"config/check", api_config_check},
    // Only through the owner's entry below: a rebuild replaces the station.
    {"config/save", nullptr},
    {"templates", api_templates},
    {"templates/save", api_templates_save},
    {"mail/create", api_mail_create},
    {"mail/read", api_mail_read},
    {"mail/mark", api_mail_mark},
    {"mail/delete", api_mail_delete},
    {"yapp/send", api_yapp_send},
    {"yapp/accept", api_yapp_accept},
    {"yapp/cancel", api_yapp_cancel},
    {"files/delete", api_files_delete},
    {"diagnostics/ax25", api_diagnostics_ax25},
    {"monitor/export", api_monitor_export},
    {"files", api_files},
};

}  // namespace

StationReply api_dispatch_command(Station& station, StationRequest& request) {
    if (station.stopping) return station_reply_error(std::string(kApiStationShuttingDown));
    for (const auto& route : kApiRoutes) {
        if (route.name != request.command) continue;
        if (route.handler == nullptr) break;
        return route.handler(station, request, now_ms(station));
    }
    return station_reply_error(std::string(kApiUnknownCommand));
}

StationReply api_dispatch_command(std::unique_ptr<Station>& station, StationRequest& request) {
    if (!station->stopping && request.command == "config/save") {
        return api_config_save(station, request, now_ms(*station));
    }
    return api_dispatch_command(*station, request);
}

}  // namespace xrn
