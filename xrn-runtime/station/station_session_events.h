// Carrying out what the session tables report.
//
// Every list of LinkEvents (from a table operation, the automation or the
// YAPP step) goes through `station_on_session_event` with the interface it
// came from and its side. Events that handling produces (a banner, an
// absence text, a mailbox reply) join the end of the same queue.
//
// Terminal side: session histories, the connection, disconnection and
// message notifications, the absence answers while the operator is away,
// YAPP and automation. Mailbox side: the mailbox dialogue and monitor lines.
// Both: frames to transmit and AX.25 diagnostics.
//
// Thread safety: coordinator thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xrn-runtime/sessions/session_table.h"

namespace xrn {

struct Station;

enum class SessionSide : std::uint8_t { Terminal = 0, Mailbox = 1 };

inline constexpr std::string_view kAbsenceCommandsText =
    "Operator jest nieobecny. Dost\u0119pne komendy: /mh, /info, /ports.\r";
inline constexpr std::string_view kAbsenceUnavailableText = "Operator jest obecnie niedost\u0119pny.\r";
inline constexpr std::size_t kTerminalMessagePreviewChars = 240;

void station_on_session_event(Station& station, LinkEvents events, std::size_t interface, SessionSide side);

}  // namespace xrn
