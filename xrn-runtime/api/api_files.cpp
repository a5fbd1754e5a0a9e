// File and YAPP commands: field checks, then one call into the transfer
// manager, whose texts pass through unchanged. Only `yapp/send` looks at
// the YAPP switch: answering or cancelling a transfer must stay possible
// after YAPP was switched off.
#include "xrn-runtime/api/api_files.h"

#include <span>
#include <string>
#include <vector>

#include "xrn-runtime/api/api_fields.h"
#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/services/yapp_transfers.h"
#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_session_events.h"

namespace xrn {
namespace {

StationReply fail(std::string_view message) { return station_reply_error(std::string(message)); }

// The interface of the slot's terminal session (0 for an empty slot).
std::size_t slot_interface(const Station& station, std::size_t slot) {
    const auto& session = station.terminal_sessions.slots[slot];
    return session ? static_cast<std::size_t>(session->interface) : 0;
}

// Carries out a transfer operation's events on the slot's interface.
StationReply settle(Station& station, std::size_t slot, std::expected<LinkEvents, std::string> events) {
    if (!events) return fail(events.error());
    station_on_session_event(station, std::move(*events), slot_interface(station, slot), SessionSide::Terminal);
    return api_reply_ok();
}

}  // namespace

StationReply api_files(Station& station, StationRequest&, std::uint64_t) {
    const std::vector<YappReceivedFile> files = list_received_files(station.transfers);
    return station_reply_json(json_object({
        {"files", received_files_json(files)},
        {"count", json_number(files.size())},
        {"usedBytes", json_number(received_files_used_bytes(files))},
        {"maxFiles", json_number(station.config.yapp_max_files)},
        {"autoCleanup", json_bool(station.config.yapp_auto_cleanup)},
    }));
}

StationReply api_files_delete(Station& station, StationRequest& request, std::uint64_t) {
    if (auto removed = delete_received_file(station.transfers, api_field(request.fields, "name")); !removed) {
        return fail(removed.error());
    }
    return api_reply_ok();
}

StationReply api_yapp_send(Station& station, StationRequest& request, std::uint64_t now) {
    if (!station.config.yapp_enabled) return fail(kApiEnableYapp);
    const auto slot = api_session_slot(request.fields);
    if (!slot) return fail(slot.error());
    const std::span<const std::uint8_t> content(reinterpret_cast<const std::uint8_t*>(request.body.data()),
                                                request.body.size());
    return settle(station, *slot,
                  yapp_web_upload(station.transfers, *slot, api_field(request.fields, "name"), content,
                                  station.terminal_sessions, now));
}

StationReply api_yapp_accept(Station& station, StationRequest& request, std::uint64_t now) {
    const auto slot = api_session_slot(request.fields);
    if (!slot) return fail(slot.error());
    const bool accept = api_field(request.fields, "accept") == "true";
    return settle(station, *slot,
                  yapp_confirm_incoming(station.transfers, *slot, accept, station.terminal_sessions, now));
}

StationReply api_yapp_cancel(Station& station, StationRequest& request, std::uint64_t now) {
    const auto slot = api_session_slot(request.fields);
    if (!slot) return fail(slot.error());
    return settle(station, *slot, yapp_cancel(station.transfers, *slot, station.terminal_sessions, now));
}

}  // namespace xrn
