// The api layer (xrn-runtime/api/): the command router and its command
// families, which run on the coordinator against the station, and the JSON
// forms of the state snapshot and of the station's records. It may use
// http/ and the layers below it.
//
// The API command router: carries out one command that an HTTP worker handed
// to the coordinator, against the station, and gives its reply.
//
// The coordinator calls it for each request it takes from the command
// channel, at most 8 per cycle, in arrival order, and sends the reply back on
// the request's reply channel itself; the router never touches that channel.
// While the station shuts down every command fails with
// "Station is shutting down"; a name that no command has fails with
// "Unknown command".
//
// Thread safety: coordinator thread only (it owns the station).
#pragma once

#include <memory>
#include <string_view>

#include "xrn-runtime/base/command_channel.h"

namespace xrn {

struct Station;

inline constexpr std::string_view kApiStationShuttingDown = "Station is shutting down";
inline constexpr std::string_view kApiUnknownCommand = "Unknown command";

StationReply api_dispatch_command(Station& station, StationRequest& request);

// The owner's entry, which the coordinator uses: the same commands, and
// `config/save` besides, whose rebuild puts a new station into `station`
// (dropping the old one). Without the owner's slot `config/save` is not
// available ("Unknown command").
StationReply api_dispatch_command(std::unique_ptr<Station>& station, StationRequest& request);

}  // namespace xrn
