// Remote commands of the station's own terminal sessions: a caller sends one
// command per line (/help, /info, /mh [NAME|NUMBER], /ports) and gets a short
// text with CR line ends back on the same session.
//
// Lines are assembled per session slot in the automation state, at most 256
// bytes; a longer line is dropped whole. A session gets at most one answer
// per 2 s; lines in between are dropped unread. Wrong commands and wrong
// word counts get no answer at all.
//
// Thread safety: none; coordinator thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "xrn-runtime/services/automation.h"

namespace xrn {

inline constexpr std::uint64_t kRemoteAnswerGapMs = 2000;
inline constexpr std::size_t kRemoteNameChars = 10;
inline constexpr std::size_t kRemoteMHeardRows = 10;

inline constexpr std::string_view kRemoteHelpText =
    "Commands: /help /h - help; /info /i - station info; /mh [PORT|NUMBER] - latest 10 heard stations; "
    "/ports (/port) - list interfaces\r";
inline constexpr std::string_view kRemoteUnknownInterface = "Unknown or ambiguous TNC interface; use /ports\r";
inline constexpr std::string_view kRemoteNoStations = "No stations heard\r";

// Everything a command may look at besides the session table.
struct RemoteCommandInputs {
    std::span<const AutomationInterface> interfaces;
    const MHeardList& mheard;
    std::uint64_t now_ms = 0;
    std::uint64_t unix_now = 0;
};

// The bytes of one Data event of the slot; answers go into `events`. The
// caller has already checked that the slot is served (remote commands on, no
// goodbye pending, session connected).
void remote_commands_on_data(AutomationState& state, SessionTable& table, std::size_t slot,
                             std::span<const std::uint8_t> data, const RemoteCommandInputs& inputs,
                             LinkEvents& events);

// The answer to one complete line (before the rate limit), or "" for none.
std::string remote_command_answer(const AutomationState& state, const SessionTable& table, std::size_t slot,
                                  std::string_view line, const RemoteCommandInputs& inputs);

}  // namespace xrn
