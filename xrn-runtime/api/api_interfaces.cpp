// Interface, link-test and statistics commands. The checks run in the order
// the operator's mistakes are most usefully reported: the interface first,
// then the callsigns and the path, and only then whether the TNC is online
// and free, which `station_start_link_test` decides itself.
#include "xrn-runtime/api/api_interfaces.h"

#include <algorithm>
#include <string>

#include "xrn-runtime/api/api_fields.h"
#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/config/config_text.h"
#include "xrn-runtime/station/link_test.h"
#include "xrn-runtime/station/monitor.h"
#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_rx.h"
#include "xrn-runtime/stores/statistics.h"

namespace xrn {
namespace {

StationReply fail(std::string_view message) { return station_reply_error(std::string(message)); }

// The interface number, which must name a configured interface.
std::expected<std::size_t, std::string> existing_interface(const Station& station, const StationRequest& request) {
    const auto interface = api_interface_number(request.fields);
    if (!interface || *interface >= station.interfaces.size()) {
        return std::unexpected(std::string(kApiInvalidInterface));
    }
    return *interface;
}

}  // namespace

std::expected<std::vector<Callsign>, std::string> api_ping_path(std::string_view text) {
    // A comma never occurs inside a multi-byte UTF-8 sequence, so it can be
    // turned into a blank before the white-space split.
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::vector<Callsign> path;
    for (const std::string_view word : config_text::split_whitespace(spaced)) {
        if (path.size() == kApiPingPathWords) break;
        auto call = api_callsign(word);
        if (!call) return std::unexpected(std::move(call.error()));
        path.push_back(std::move(*call));
    }
    return path;
}

StationReply api_reconnect(Station& station, StationRequest& request, std::uint64_t now) {
    const auto interface = existing_interface(station, request);
    if (!interface) return fail(interface.error());
    const InterfaceRuntime& runtime = station.interfaces[*interface];
    // The page sends the name it shows: a reconnect aimed at an interface
    // that was renamed or switched off meanwhile must not hit another one.
    if (!runtime.enabled || api_field(request.fields, "name") != runtime.name) return fail(kApiInterfaceChanged);
    if (!station.config.callsign) return fail(kApiSetCallsign);
    station_log(station, kLogInfo, "TNC " + runtime.name + ": manual reconnect");
    station_reconnect_interface(station, *interface, now, std::string());
    return api_reply_ok();
}

StationReply api_retry(Station& station, StationRequest&, std::uint64_t now) {
    for (auto& runtime : station.interfaces) runtime.connector.next_attempt_ms = now;
    return api_reply_ok();
}

StationReply api_ping(Station& station, StationRequest& request, std::uint64_t) {
    const auto interface = existing_interface(station, request);
    if (!interface) return fail(interface.error());
    if (!station.config.callsign) return fail(kApiConfigureCallsign);
    const Callsign& own = *station.config.callsign;
    const auto target = api_callsign(config_text::trim(api_field(request.fields, "call")));
    if (!target) return fail(target.error());
    if (station.mailbox_sessions && *target == station.mailbox_sessions->local_callsign) return fail(kApiLocalPing);
    const auto path = api_ping_path(api_field(request.fields, "via"));
    if (!path) return fail(path.error());
    if (*target == own && (path->empty() || std::find(path->begin(), path->end(), own) != path->end())) {
        return fail(kApiSelfPingPath);
    }
    if (path->size() > kApiPingMaxHops) return fail(kApiInvalidPingPath);
    auto started = station_start_link_test(station, *interface, *target, *path);
    if (!started) return fail(started.error());
    return station_reply_json(json_object({
        {"repeat", json_bool(started->repeat)},
        {"key", json_string(started->key)},
        {"timeout", json_number(kPingTimeoutMs)},
    }));
}

StationReply api_ping_status(Station& station, StationRequest& request, std::uint64_t now) {
    const auto interface = existing_interface(station, request);
    if (!interface) return fail(interface.error());
    const PingStatus status =
        ping_status(station.interfaces[*interface].link_test, api_field(request.fields, "key"), now);
    const std::string word = json_string(ping_status_word_text(status.word));
    if (status.word == PingStatusWord::Lost) return station_reply_json(json_object({{"status", word}}));
    return station_reply_json(json_object({{"status", word}, {"ms", json_optional_number(status.ms)}}));
}

StationReply api_stats(Station& station, StationRequest&, std::uint64_t) {
    return station_reply_json(statistics_json(station.statistics));
}

}  // namespace xrn
