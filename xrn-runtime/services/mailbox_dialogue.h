// The mailbox dialogue: the line-oriented BBS that a caller reaches by
// connecting to the mailbox callsign. One slot per session slot of the
// mailbox session table.
//
// The station opens a slot when a session connects (and sends the banner),
// hands every received data block to the interpreter, sends each reply as
// one send on the session, disconnects when `quit_requested` is set (and
// clears it), and empties the slot when the session has ended.
//
// Callers list and read only the messages addressed to their own callsign
// and SSID, and what they store carries their session callsign as sender,
// so a caller can neither read another station's mail nor sign as another.
// Every input is bounded (a line 512 bytes, a listing 20 rows, a body 8192
// bytes) and every bad input gets a fixed English answer. Replies end with
// CR LF and the prompt "> ".
//
// Thread safety: none; the slots belong to the station (coordinator thread).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "xrn-runtime/base/callsign.h"
#include "xrn-runtime/services/mailbox.h"

namespace xrn {

inline constexpr std::size_t kBbsSlots = 8;
inline constexpr std::size_t kBbsLineMaxBytes = 512;
inline constexpr std::size_t kBbsListMaxRows = 20;

enum class BbsModeKind : std::uint8_t { Command, AwaitRecipient, AwaitSubject, ComposeBody };

struct BbsMode {
    BbsModeKind kind = BbsModeKind::Command;
    Callsign recipient;   // AwaitSubject, ComposeBody
    std::string subject;  // ComposeBody
    std::string body;     // ComposeBody: the lines so far, each ended by CR LF
};

struct BbsSession {
    std::string line;  // the current input line received so far, at most 512 bytes
    BbsMode mode;
    bool line_overflow = false;   // the current line passed 512 bytes and is being discarded
    bool quit_requested = false;  // the caller asked to disconnect; the station clears it
};

using BbsSlots = std::array<std::optional<BbsSession>, kBbsSlots>;

// Resets the slot to a fresh dialogue and returns the banner; a slot of 8
// or more gives "" and changes nothing.
std::string mailbox_bbs_open_session(BbsSlots& slots, std::size_t slot, const Callsign& own);

// The replies to a block of received bytes, one per completed line that
// has one, in order. A line may arrive split over several blocks. An empty
// or out-of-range slot gives none.
std::vector<std::string> mailbox_bbs_interpreter(BbsSlots& slots, std::size_t slot, const Callsign& peer,
                                                 std::span<const std::uint8_t> bytes, MailboxStore& store);

// Empties the slot (its session ended); out-of-range slots are ignored.
void mailbox_bbs_reset(BbsSlots& slots, std::size_t slot);

}  // namespace xrn
