// The beginning of the shut-down, in its order: stopping, the forced saves,
// then for each slot 0..7 the terminal session and the mailbox session.
#include "xrn-runtime/station/station_shutdown.h"

#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_rx.h"
#include "xrn-runtime/station/station_session_events.h"

namespace xrn {
namespace {

void disconnect_slot(Station& station, SessionTable& table, std::size_t slot, SessionSide side) {
    if (!table.slots[slot]) return;
    const std::size_t interface = static_cast<std::size_t>(table.slots[slot]->interface);
    auto events = link_disconnect(table, slot, now_ms(station));
    // A refusal leaves the session to end with the station.
    if (events) station_on_session_event(station, std::move(*events), interface, side);
}

}  // namespace

void station_begin_shutdown(Station& station) {
    station.stopping = true;
    station_save_mheard(station, true);
    statistics_save(station.statistics, true);
    for (std::size_t slot = 0; slot < kSessionSlots; ++slot) {
        disconnect_slot(station, station.terminal_sessions, slot, SessionSide::Terminal);
        if (station.mailbox_sessions) {
            disconnect_slot(station, *station.mailbox_sessions, slot, SessionSide::Mailbox);
        }
    }
}

}  // namespace xrn
