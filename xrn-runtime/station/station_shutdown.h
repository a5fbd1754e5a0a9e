// The station's side of the shut-down: `station_begin_shutdown` marks the
// station stopping (for good), forces the MHeard and statistics saves and
// asks every session of both tables to disconnect, so that the DISC frames
// go out on the following polls while the coordinator keeps cycling.
//
// While `stopping` is set the rest of the station holds back by itself: no
// notification, no TNC connection attempt, no mail-beacon line, and every
// API command answers "Station is shutting down".
//
// Thread safety: coordinator thread only.
#pragma once

namespace xrn {

struct Station;

// Called once, when the coordinator sees the stop flag.
void station_begin_shutdown(Station& station);

}  // namespace xrn
