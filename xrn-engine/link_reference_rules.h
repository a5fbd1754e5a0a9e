// The retransmission rules the link engine ran before its current one, kept
// so that the channel benchmark can print them as reference rows beside the
// current rule on the same simulated channels. The station never calls this:
// a new engine always runs the current rule.
//
// Coordinator thread only, like the rest of the engine.
#pragma once

#include <cstdint>

#include "xrn-engine/link.h"

namespace xrn {

enum class LinkRecoveryRule : std::uint8_t {
    Current,
    // A SREJ for V(R) on every out-of-sequence frame (and in place of RR
    // while frames are kept); a poll is answered with RR; every SREJ is
    // honoured and every end of timer recovery resends the window.
    SrejEveryFrame,
    // One SREJ per missing frame, asked again only when the peer polls; a
    // copy of a delivered frame draws REJ; a poll is answered with RR.
    SrejOncePerGap,
};

// Applies to the sessions created after the call.
void engine_use_recovery_rule(LinkEngine& engine, LinkRecoveryRule rule);

}  // namespace xrn
