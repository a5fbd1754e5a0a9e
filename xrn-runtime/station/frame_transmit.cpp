// station_transmit_frame: encode, queue, tell the owning engine the ticket,
// copy to PROXY, log. The order matters: the ticket must be read right after
// queueing (it is the link's count of frames submitted), and the PROXY copy
// and the monitor line only follow a frame that is really on its way.
#include "xrn-runtime/station/frame_transmit.h"

namespace xrn {

TransmitOutcome station_transmit_frame(const TransmitTarget& target, std::size_t interface,
                                       const Ax25Frame& frame, const TransmitHooks& hooks) {
    if (!target.link) return TransmitOutcome::Dropped;
    KissFrame kiss;
    kiss.port = target.kiss_port;
    kiss.command = KissCommand::Data;
    kiss.data = encode_frame(frame);
    if (auto queued = tnc_queue_frame(*target.link, kiss); !queued) {
        if (hooks.tnc_lost) hooks.tnc_lost(queued.error().text);
        return TransmitOutcome::Lost;
    }
    if (target.table) {
        link_frame_queued(*target.table, interface, kiss.data,
                          tnc_frames_submitted(*target.link));
    }
    if (hooks.proxy) hooks.proxy(kiss.data);
    if (hooks.log_tx) hooks.log_tx(ax25_frame_monitor_line(frame));
    return TransmitOutcome::Sent;
}

}  // namespace xrn
