// Text forms of the engine's values as the operator sees them.
//
// Engine errors carry no text of their own; the station shows them after
// "AX.25: " in the debug form that the engine's names suggest: a record as
// `Name { field: value, ... }`, a choice by its variant name, a variant with
// a value as `Name(value)`, an absent optional as `None` and a present one as
// `Some(value)`. The diagnostics of a frame that failed to decode use a
// shorter, readable detail instead (decode_error_detail).
//
// Pure functions; safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

#include "xrn-engine/ax25.h"
#include "xrn-engine/link.h"

namespace xrn {

std::string_view ax25_error_name(Ax25Error error);           // "InvalidCall" ...
std::string_view decode_stage_name(DecodeStage stage);       // "Frame" ...
std::string_view frame_tag_name(FrameTag tag);               // "Ui", "Information" ...
std::string_view supervisory_kind_name(SupervisoryKind kind);  // "Rr" ...
std::string_view command_response_name(CommandResponse role);  // "Command" / "Response"

// "Supervision(Rr)" for S frames, otherwise the tag's name.
std::string control_class_debug(const ControlClass& kind);

// Address { name: "N0CALL", ssid: 0 }
std::string address_debug(const Address& address);
// Hop { address: Address { .. }, repeated: true }
std::string hop_debug(const Hop& hop);
// DecodeError { error: .., stage: .., destination: None | Some(..), ... }
std::string decode_error_debug(const DecodeError& error);

// A link-engine error as the operator sees it after "AX.25: ": "Timeout",
// "Encode(TooLong)", "Negotiation(Modulo)", "Segment(Sequence)",
// "Decode(DecodeError { .. })".
std::string link_error_debug(const LinkError& error);

// The diagnostic detail of a frame that failed to decode:
// "{error} · {source} → {destination} | {CLASS} | C/R={d}{s} | P/F={p}",
// addresses as CALL-SSID (SSID left out when 0) or "?", the class in
// capitals or "?", each bit "0", "1" or "?" when the decoder did not get
// that far.
std::string decode_error_detail(const DecodeError& error);

}  // namespace xrn
