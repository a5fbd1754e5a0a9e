// Conversion between the runtime's Callsign and the engine's packed Address.
//
// Only a callsign that parse_callsign would accept is converted; anything
// else is a fault of the caller and is refused with the callsign error text
// rather than handed to the engine. Pure functions; safe for concurrent use.
#pragma once

#include <expected>
#include <string>

#include "xrn-engine/ax25.h"
#include "xrn-runtime/base/callsign.h"

namespace xrn {

std::expected<Address, std::string> callsign_to_address(const Callsign& callsign);

std::expected<Callsign, std::string> callsign_from_address(const Address& address);

}  // namespace xrn
