// The transmit path: every frame that the station itself sends reaches a TNC
// through station_transmit_frame.
//
// The frame is encoded, queued on the interface's TNC link for its KISS port,
// and the link engine that owns it is told the link's ticket so that its
// timers start only once the TNC has written the frame; then the frame goes
// to the interface's PROXY clients and to the monitor as a "tx" line. A frame
// that cannot be queued is a loss of that TNC: it is dropped, not retried.
//
// The station hands in what it holds for the interface (its connection, KISS
// port and the side's session table) and the three station actions that
// follow; this keeps the path testable without a whole station.
//
// Thread safety: none; coordinator thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "xrn-runtime/base/ax25_frame.h"
#include "xrn-runtime/sessions/session_table.h"
#include "xrn-tnc/tnc_link.h"

namespace xrn {

struct TransmitTarget {
    // The interface's connection; null when the index names no interface or
    // the interface has no connection (the frame is then dropped silently).
    TncLink* link = nullptr;
    std::uint8_t kiss_port = 0;
    // The session table of the frame's side: the terminal table for
    // Terminal, the mailbox table for Mailbox, null for Unattached.
    SessionTable* table = nullptr;
};

struct TransmitHooks {
    // station_on_tnc_lost for the interface, with the queue error's text.
    std::function<void(const std::string& error)> tnc_lost;
    // proxy_broadcast_frame of the encoded AX.25 frame to every PROXY client.
    std::function<void(std::span<const std::uint8_t> frame)> proxy;
    // station_log_tx for the interface with the monitor text, not from PROXY.
    std::function<void(const std::string& monitor_text)> log_tx;
};

enum class TransmitOutcome : std::uint8_t { Dropped, Lost, Sent };

TransmitOutcome station_transmit_frame(const TransmitTarget& target, std::size_t interface,
                                       const Ax25Frame& frame, const TransmitHooks& hooks);

}  // namespace xrn
