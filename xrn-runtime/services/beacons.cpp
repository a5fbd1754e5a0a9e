// Beacons: the station's periodic and manual beacon and the MailBox beacon
// that follows it half an interval later.
//
// The schedule is two numbers in the automation state: when the next
// periodic beacon is due and, optionally, when the MailBox beacon is due and
// where it goes. A beacon is built afresh each time from the beacon template
// and the interfaces connected at that moment; the frames go back to the
// station as Transmit events, one per interface.
#include "xrn-runtime/services/beacons.h"

#include <algorithm>
#include <limits>

namespace xrn {

namespace {

constexpr std::uint16_t kUiControl = 0x03;
constexpr std::uint8_t kPidNoLayer3 = 0xF0;

// An interval may already be the maximum after conversion. Without the clamp the next due time
// would wrap into the past and the periodic step would send in every tick.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Folds ASCII letters only and ignores the locale; other bytes must match exactly.
char fold(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

// Matches a run-time interface to its configured settings, ignoring case; the first match wins.
// The pointer refers into the state's list and is invalid once the settings are copied again. Null
// makes build_beacon pass over the interface.
const InterfaceBeaconSettings* beacon_settings_for(const AutomationState& state, std::string_view name) {
    for (const auto& settings : state.interface_beacons) {
        if (equal_ignoring_case(settings.name, name)) return &settings;
    }
    return nullptr;
}

// An exact comparison is enough: the names in a pending MailBox beacon were copied from the
// run-time interface names, not from the configuration.
bool named_in(std::span<const std::string> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The beacon and the names of the interfaces it went to.
struct SentBeacon {
    LinkEvents events;
    std::vector<std::string> interfaces;
};

// Builds frames without touching the schedule, so each caller decides what success or failure does
// to the due times. The source callsign comes from the table passed in, which is what sets the
// MailBox beacon apart from the station's.
std::expected<SentBeacon, std::string> build_beacon(const AutomationState& state, const SessionTable& table,
                                                    std::span<const AutomationInterface> interfaces,
                                                    std::optional<std::span<const std::string>> only) {
    const std::string own = fmt_callsign(table.local_callsign);
    const std::string text =
        automation_expand_template(state.texts[kTemplateBeacon], own, state.myname, state.locator, std::nullopt);
    // Measured after expansion, since callsign, name and locator can lengthen a short template.
    // Exactly 256 bytes pass; 257 refuse the beacon for all interfaces, and nothing is cut off.
    if (text.size() > kBeaconMaxBytes) return std::unexpected(std::string(kBeaconTooLong));
    SentBeacon sent;
    for (const auto& interface : interfaces) {
        if (!interface.connected) continue;
        if (only && !named_in(*only, interface.name)) continue;
        const InterfaceBeaconSettings* settings = beacon_settings_for(state, interface.name);
        if (!settings || !settings->beacon_enabled) continue;
        // The event carries the interface's own index and not its position in the span. Event and
        // name are added together, so both lists describe the same interfaces.
        sent.events.push_back(link_event_transmit(
            beacon_frame(state.beacon_to, table.local_callsign, settings->beacon_path, text), interface.index));
        sent.interfaces.push_back(interface.name);
    }
    if (sent.events.empty()) return std::unexpected(std::string(kNoBeaconInterface));
    return sent;
}

}  // namespace

Ax25Frame beacon_frame(const Callsign& destination, const Callsign& source, std::span<const Callsign> path,
                       std::string_view text) {
    Ax25Frame frame;
    frame.destination = destination;
    frame.source = source;
    // Hops keep the order of the path, because AX.25 digipeaters relay a frame in address order.
    for (const auto& hop : path) frame.digipeaters.push_back({hop, false});
    frame.control = kUiControl;
    frame.pid_present = true;
    frame.pid = kPidNoLayer3;
    // In AX.25 the C bit in the destination address marks a command; a response sets the source's
    // bit instead.
    frame.destination_c = true;
    frame.information.assign(text.begin(), text.end());
    return frame;
}

std::expected<LinkEvents, std::string> automation_send_beacon(const AutomationState& state, const SessionTable& table,
                                                              std::span<const AutomationInterface> interfaces,
                                                              std::uint64_t, std::optional<std::span<const std::string>> only) {
    auto sent = build_beacon(state, table, interfaces, only);
    if (!sent) return std::unexpected(std::move(sent.error()));
    return std::move(sent->events);
}

std::expected<LinkEvents, std::string> automation_beacon_now(AutomationState& state, SessionTable& table,
                                                             std::span<const AutomationInterface> interfaces,
                                                             std::uint64_t now_ms) {
    // Built before any due time changes, so a beacon that fails leaves the schedule and a pending
    // MailBox beacon as they were.
    auto sent = build_beacon(state, table, interfaces, std::nullopt);
    if (!sent) return std::unexpected(std::move(sent.error()));
    state.next_beacon_ms = saturating_add(now_ms, state.beacon_interval_ms);
    if (state.beacon_enabled) {
        // With an interval of 600000, a beacon at 1000000 puts the next one at 1600000 and the
        // MailBox beacon at 1300000. A MailBox beacon still waiting is replaced, not added to.
        state.pending_mailbox_beacon =
            PendingMailboxBeacon{saturating_add(now_ms, state.beacon_interval_ms / 2), std::move(sent->interfaces)};
    } else {
        state.pending_mailbox_beacon.reset();
    }
    return std::move(sent->events);
}

std::expected<LinkEvents, std::string> automation_send_deferred_beacon(AutomationState& state,
                                                                       SessionTable& mailbox_table,
                                                                       std::span<const AutomationInterface> interfaces,
                                                                       std::uint64_t now_ms) {
    if (!state.pending_mailbox_beacon || now_ms < state.pending_mailbox_beacon->due_ms) return LinkEvents{};
    // Moved to a local because the span passed below must outlive the reset. Resetting before the
    // send makes it a single attempt: if it fails, it is not retried in the next cycle.
    const PendingMailboxBeacon pending = std::move(*state.pending_mailbox_beacon);
    state.pending_mailbox_beacon.reset();
    return automation_send_beacon(state, mailbox_table, interfaces, now_ms,
                                  std::span<const std::string>(pending.interfaces));
}

LinkEvents automation_beacon_step(AutomationState& state, SessionTable& table,
                                  std::span<const AutomationInterface> interfaces, std::uint64_t now_ms,
                                  bool stopping) {
    const bool any_connected = std::any_of(interfaces.begin(), interfaces.end(),
                                           [](const AutomationInterface& interface) { return interface.connected; });
    // Any connected interface keeps the countdown running, even one whose own beacon is off; if no
    // connected interface has its beacon on, the due beacon ends in the error line below.
    if (!any_connected || stopping) {
        state.next_beacon_ms = saturating_add(now_ms, state.beacon_interval_ms);
        state.pending_mailbox_beacon.reset();
        return {};
    }
    if (!state.beacon_enabled || now_ms < state.next_beacon_ms) return {};
    // Advanced before the attempt because automation_beacon_now changes nothing on failure;
    // otherwise a text that is too long would add an error line in every tick. Counting from now
    // means a late tick shifts the schedule: due at 1600000 but run at 1600250, the next is due at
    // 2200250, with no catching up.
    state.next_beacon_ms = saturating_add(now_ms, state.beacon_interval_ms);
    state.pending_mailbox_beacon.reset();
    auto sent = automation_beacon_now(state, table, interfaces, now_ms);
    if (!sent) return {link_event_error(std::move(sent.error()), 0)};
    return std::move(*sent);
}

}  // namespace xrn
