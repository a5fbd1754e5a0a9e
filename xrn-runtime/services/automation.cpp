// The automation's state, its settings copies, the welcome and goodbye texts
// and the per-slot bookkeeping. The remote commands (remote_commands.cpp) and
// the beacons (beacons.cpp) work on the same state.
//
// A slot's record is cleared whenever its session starts afresh (connect,
// link reset) or is gone, so nothing of one caller carries over to the next
// caller on that slot.
#include "xrn-runtime/services/automation.h"

#include <limits>

#include "xrn-runtime/services/beacons.h"
#include "xrn-runtime/services/remote_commands.h"

namespace xrn {

namespace {

// The headroom below the maximum is tested before adding, so the sum itself can't wrap. With a at
// the maximum minus 5 and b at 10 the result is the maximum. A wrapped deadline would lie in the
// past and fire at once.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Turns the configured seconds into milliseconds, 600 giving 600000. The limit is rounded down by
// the integer division, so the largest value let through still fits after multiplying; anything
// above it becomes the maximum, which saturating_add then keeps at the maximum.
std::uint64_t interval_ms(const StationConfig& config) {
    constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::uint64_t>::max() / 1000;
    return config.beacon_seconds > kMaxSeconds ? std::numeric_limits<std::uint64_t>::max()
                                               : config.beacon_seconds * 1000;
}

// Overwrites the copies only; the schedule, the texts and the session records stay as they are. A
// caller that needs to compare old settings with new ones must do so before this call.
void copy_settings(AutomationState& state, const StationConfig& config) {
    state.welcome_enabled = config.welcome_enabled;
    state.goodbye_enabled = config.goodbye_enabled;
    state.remote_commands = config.remote_commands;
    state.beacon_enabled = config.beacon_enabled;
    state.myname = config.myname;
    state.locator = config.locator;
    state.beacon_to = config.beacon_to;
    state.beacon_interval_ms = interval_ms(config);
    // Rebuilt from nothing so that interfaces dropped from the configuration disappear. Appending
    // to the old list would also leave outdated entries in front, and the beacon's lookup takes
    // the first match.
    state.interface_beacons.clear();
    for (const auto& interface : config.interfaces) {
        state.interface_beacons.push_back({interface.name, interface.beacon_enabled, interface.beacon_path});
    }
}

// The slot is checked against the bound before it is used as an index, so callers may pass any
// number. The pointer refers into the table itself and is good only while that slot keeps its
// session; null stands for both a bad slot and an empty one.
const Ax25Session* session_in(const SessionTable& table, std::size_t slot) {
    if (slot >= kSessionSlots || !table.slots[slot]) return nullptr;
    return &*table.slots[slot];
}

void append(LinkEvents& to, LinkEvents from) {
    for (auto& event : from) to.push_back(std::move(event));
}

}  // namespace

std::expected<AutomationState, std::string> automation_create(const StationConfig& config,
                                                              const std::string& config_path,
                                                              std::uint64_t now_ms) {
    AutomationState state;
    state.template_folder = template_folder(config_path);
    auto texts = load_templates(state.template_folder);
    if (!texts) return std::unexpected(std::move(texts.error()));
    state.texts = std::move(*texts);
    copy_settings(state, config);
    // Has to follow copy_settings: before it, the interval would still be the default of the state
    // and not the configured one.
    state.next_beacon_ms = saturating_add(now_ms, state.beacon_interval_ms);
    return state;
}

void automation_apply_settings(AutomationState& state, const StationConfig& config, std::uint64_t now_ms) {
    const std::uint64_t interval = interval_ms(config);
    // Compared while the state still holds the old values, hence ahead of copy_settings. A save
    // that changes something else, such as the locator, leaves a running countdown alone. Going
    // from 600 s to 300 s at time 1000000 makes the next beacon due at 1300000.
    if (interval != state.beacon_interval_ms || config.beacon_enabled != state.beacon_enabled) {
        state.next_beacon_ms = saturating_add(now_ms, interval);
        state.pending_mailbox_beacon.reset();
    }
    copy_settings(state, config);
}

std::expected<void, std::string> automation_save_template(AutomationState& state, std::size_t index,
                                                          std::string_view text) {
    // The file comes first: if the save is refused or fails, the text in memory stays as it was
    // and keeps matching the one in use. The index reaches the array below only after
    // save_template has accepted it.
    if (auto saved = save_template(state.template_folder, index, text); !saved) return saved;
    state.texts[index] = std::string(text);
    return {};
}

std::string automation_message_text(const AutomationState& state, const SessionTable& table, std::size_t slot,
                                    std::size_t index) {
    if (index >= kTemplateCount) return {};
    const Ax25Session* session = session_in(table, slot);
    const std::string peer = session ? fmt_callsign(session->peer) : std::string();
    std::string text = automation_expand_template(state.texts[index], fmt_callsign(table.local_callsign),
                                                  state.myname, state.locator, peer);
    // A text that already ends in CR gets no second one. An expansion that came out empty stays
    // empty, which is how the callers recognise that there is nothing to send.
    if (!text.empty() && text.back() != '\r') text.push_back('\r');
    return text;
}

bool automation_queue_message(SessionTable& table, std::size_t slot, std::string_view text, std::uint64_t now_ms,
                              LinkEvents& events) {
    // False without any event, unlike the refusal below, which adds an error line. A caller that
    // must tell the two apart has to test the text itself, as the goodbye does.
    if (text.empty()) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto sent = link_send_data(table, slot, std::span<const std::uint8_t>(bytes, text.size()), now_ms);
    if (!sent) {
        events.push_back(link_event_error(std::string(kAutomaticMessageNotQueued) + sent.error(), slot));
        return false;
    }
    append(events, std::move(*sent));
    return true;
}

LinkEvents automation_on_session_events(AutomationState& state, SessionTable& table,
                                        std::span<const AutomationInterface> interfaces, const MHeardList& mheard,
                                        const LinkEvents& events, std::uint64_t now_ms, std::uint64_t unix_now) {
    // Events caused by the welcome or by an answer are gathered here and not fed back into the
    // loop, which walks only the batch it was given.
    LinkEvents produced;
    const RemoteCommandInputs inputs{interfaces, mheard, now_ms, unix_now};
    for (const auto& event : events) {
        const std::size_t slot = event.slot;
        if (slot >= kSessionSlots) continue;  // a producer's fault; the station refuses it too
        switch (event.kind) {
            case LinkEventKind::Connected:
            case LinkEventKind::Restored: {
                // Cleared before the welcome is considered, and for Restored too, so half a
                // command line or a pending goodbye can't outlive the old link. Only Connected
                // goes on to greet, so a link reset doesn't repeat the welcome.
                state.sessions[slot] = AutomationSession{};
                const Ax25Session* session = session_in(table, slot);
                // The table shows the session as it is now, not as it was when the event arose; if
                // the slot is empty by now, the record is still reset but nothing is sent.
                // Sessions the station opened itself are not incoming and get no welcome.
                if (event.kind == LinkEventKind::Connected && state.welcome_enabled && session && session->incoming) {
                    automation_queue_message(table, slot, automation_message_text(state, table, slot, kTemplateWelcome),
                                             now_ms, produced);
                }
                break;
            }
            case LinkEventKind::Data: {
                const Ax25Session* session = session_in(table, slot);
                // Once a goodbye is pending, further commands are ignored: an answer would add to
                // the queue that the tick is waiting to see empty and so hold up the disconnect.
                if (!state.remote_commands || state.sessions[slot].goodbye_pending || !session ||
                    session->state != SessionState::Connected) {
                    break;
                }
                remote_commands_on_data(state, table, slot, event.data, inputs, produced);
                break;
            }
            default:
                break;
        }
    }
    return produced;
}

std::expected<LinkEvents, std::string> automation_disconnect_with_goodbye(AutomationState& state,
                                                                          SessionTable& table, std::size_t slot,
                                                                          std::uint64_t now_ms) {
    const Ax25Session* session = session_in(table, slot);
    if (!session) return std::unexpected(std::string(kErrNoSession));
    AutomationSession& record = state.sessions[slot];
    // A repeated request succeeds with no events and leaves the deadline alone, so asking again
    // can't prolong the wait.
    if (record.goodbye_pending) return LinkEvents{};
    if (state.goodbye_enabled && session->incoming && session->state == SessionState::Connected) {
        const std::string text = automation_message_text(state, table, slot, kTemplateGoodbye);
        // An empty goodbye template skips the wait and falls through to the plain disconnect at
        // the end, as do outgoing sessions and those not in the Connected state.
        if (!text.empty()) {
            LinkEvents events;
            // A goodbye that could not be queued is not waited for: the
            // refusal is in the history and the session goes at once.
            if (automation_queue_message(table, slot, text, now_ms, events)) {
                record.goodbye_pending = true;
                // Upper bound for a peer that stops acknowledging: queued at 50000, the session is
                // disconnected by the first tick at or after 60000, even with data outstanding.
                record.goodbye_deadline_ms = saturating_add(now_ms, kGoodbyeWaitMs);
                events.push_back(link_event_info(std::string(kSendingGoodbye), slot));
                return events;
            }
            auto gone = link_disconnect(table, slot, now_ms);
            if (!gone) return std::unexpected(std::move(gone.error()));
            append(events, std::move(*gone));
            return events;
        }
    }
    return link_disconnect(table, slot, now_ms);
}

LinkEvents automation_tick(AutomationState& state, SessionTable& table, std::uint64_t now_ms,
                           std::span<const AutomationInterface> interfaces, bool stopping) {
    LinkEvents events;
    for (std::size_t slot = 0; slot < kSessionSlots; ++slot) {
        AutomationSession& record = state.sessions[slot];
        const Ax25Session* session = session_in(table, slot);
        if (!session) {
            // Also covers a peer that leaves during the goodbye wait. A flag left behind here
            // would make a later tick disconnect whoever holds the slot next.
            record = AutomationSession{};
            continue;
        }
        // The engine's disconnect discards unacknowledged data, so the
        // goodbye must be acknowledged in full before the DISC goes out.
        if (record.goodbye_pending && (session->queued == 0 || now_ms >= record.goodbye_deadline_ms)) {
            // Dropped along with the request, so the disconnect is asked for once and not again in
            // each later tick while the session is still closing.
            record.goodbye_pending = false;
            if (auto gone = link_disconnect(table, slot, now_ms)) append(events, std::move(*gone));
        }
    }
    // Runs after the loop over the slots, so its events follow those of the disconnects. It runs
    // in every tick, even with no sessions, because it also keeps the schedule up to date.
    append(events, automation_beacon_step(state, table, interfaces, now_ms, stopping));
    return events;
}

}  // namespace xrn
