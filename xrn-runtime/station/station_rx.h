// The station's poll: everything the station does in one coordinator cycle
// besides answering commands, and the TNC loss and restart of an interface.
//
// `station_on_tnc_rx`, once a cycle (about 10 ms): the MHeard save, the
// re-read of web.conf (at most once a second), the terminal table's accept
// flag, the automation, the mail beacon; then each interface in index order
// (connection attempt, PROXY, write and read, every received frame); then the
// timers of both session tables and of the YAPP transfers.
//
// A received frame, in order: copied to PROXY clients, decoded (with the
// modulo of a session to its source, when there is one), checked for a mail
// announcement, offered to the link test, counted, written to the monitor,
// recorded in MHeard, digipeated when the first unrepeated hop is this
// station, and handed to the session table of the callsign it is addressed
// to (the mailbox's when it is the mailbox callsign, else the terminal's).
// A frame that does not decode still goes to its table, so that the link
// engine can answer protocol errors.
//
// Thread safety: coordinator thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "xrn-runtime/base/ax25_frame.h"
#include "xrn-runtime/base/callsign.h"

namespace xrn {

struct Station;

inline constexpr std::uint64_t kMHeardSaveSpacingMs = 5000;
inline constexpr std::uint64_t kMHeardMaxAgeSeconds = 10800;
inline constexpr std::uint64_t kMailBeaconRestMs = 55000;
inline constexpr std::size_t kMailBeaconMaxQueued = 8;

void station_on_tnc_rx(Station& station);

// Every 500 ms: announces new mailbox messages (and pulls the mail beacon
// forward for unread private mail when the settings ask for it).
void station_mail_check(Station& station);

// Prunes MHeard (unknown interfaces, entries 3 hours old) and writes it when
// it changed: at once when forced, else at most every 5 s counted from the
// last attempt. A failure leaves MHeard dirty and writes its "error" line
// once per distinct error (always when forced).
void station_save_mheard(Station& station, bool force);

// Marks the first unrepeated hop as repeated when it is `own`; false when the
// frame comes from or goes to `own`, or the first unrepeated hop is another
// station, or every hop is repeated.
bool frame_take_digipeat_hop(Ax25Frame& frame, const Callsign& own);

// The loss of an interface's TNC: the notification (only while it had a
// connection), the "TNC {name}: {error}" line and a restart with the next
// attempt 1 s later.
void station_on_tnc_lost(Station& station, std::size_t interface, const std::string& error);

// Restarts an interface: PROXY reset, connection and link test dropped, the
// reason as last error, a new connector generation (a running attempt turns
// stale) with the next attempt at `next_attempt_ms`, and every session on the
// interface torn down in both tables.
void station_reconnect_interface(Station& station, std::size_t interface, std::uint64_t next_attempt_ms,
                                 const std::string& reason);

}  // namespace xrn
