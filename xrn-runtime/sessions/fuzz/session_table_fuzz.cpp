// Fuzzes a session table with a stream of operations: frames of a dozen
// stations towards the table's callsign (the byte stream picks the kind,
// control byte, poll bit, path and information), outgoing connects, sends,
// disconnects, timer passes and interface restarts. After every step each
// occupied slot must name a distinct session that the engine still runs, and
// the engine's own audit must pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "xrn-runtime/sessions/session_table.h"

namespace {

// A view of the fuzzer's bytes, which it does not own. Past the end next() yields 0, so an
// operation begun on the last byte still completes, and the main loop then stops on empty().
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    bool empty() const { return pos >= size; }
    std::uint8_t next() { return pos < size ? data[pos++] : 0; }
};

// Because 3 divides 12, the name fixes the SSID and there are exactly 12 addresses: 2 and 14 both
// give ST2 with SSID 2. So few stations make repeated contact with the same peer likely.
xrn::Callsign station(std::uint8_t n) {
    return xrn::Callsign{"ST" + std::to_string(n % 12), static_cast<std::uint8_t>(n % 3)};
}

void check(const xrn::SessionTable& t) {
    const auto sessions = xrn::engine_sessions(t.engine);
    std::set<std::uint64_t> ids;
    for (const auto& slot : t.slots) {
        if (!slot) continue;
        if (!ids.insert(slot->session_id).second) std::abort();
        bool running = false;
        for (const auto& s : sessions) {
            // A session the engine still lists as Disconnected does not count, so a slot must be
            // freed by the time its link has ended.
            if (s.id == slot->session_id && s.state != xrn::LinkState::Disconnected) running = true;
        }
        if (!running) std::abort();
    }
    if (!xrn::engine_audit(t.engine).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto made = xrn::session_table_new(xrn::Callsign{"N0CALL", 0});
    if (!made) std::abort();
    xrn::SessionTable t = std::move(*made);
    Input in{data, size};
    t.modulo_128 = in.next() & 1;
    t.max_incoming = in.next() % 9;
    std::uint64_t now = 0;
    static const std::uint8_t kControls[] = {0x2F, 0x6F, 0x43, 0x63, 0x0F, 0x87, 0xAF,
                                             0xE3, 0x03, 0x01, 0x05, 0x09, 0x0D, 0x00};
    while (!in.empty()) {
        const std::uint8_t op = in.next();
        // The clock moves on by 0 to 9435 per step and never runs backwards.
        now += in.next() * 37u;
        const std::size_t iface = in.next() % 3;
        switch (op % 7) {
            case 0:
            case 1: {  // a frame from another station
                xrn::Ax25Frame f;
                f.destination = xrn::Callsign{"N0CALL", 0};
                f.source = station(in.next());
                const std::uint8_t pick = in.next();
                const std::uint8_t bits = in.next();
                // The 14 must match the length of kControls: a larger number would read past the
                // table, a smaller one would leave entries unused.
                std::uint8_t first = kControls[pick % 14];
                if (xrn::control_is_information(first)) {
                    first = bits & 0xFE;  // any N(S), N(R), P
                } else if (xrn::control_is_supervisory(first)) {
                    // The low four bits stay as the table has them, so the frame kind survives:
                    // 0x01 with bits 0xFF becomes 0xF1.
                    first = static_cast<std::uint8_t>(first | (bits & 0xF0));  // N(R), P
                } else {
                    first = static_cast<std::uint8_t>(first | (bits & 0x10));  // P
                }
                f.control = first;
                f.extended = in.next() & 1;
                // The second control octet fills the high byte. The choice is independent of
                // modulo_128, so the table also meets frames in the form it was not set up for.
                if (f.extended) f.control |= static_cast<std::uint16_t>(in.next() << 8);
                f.destination_c = in.next() & 1;
                f.source_c = !f.destination_c;
                // The mask 0xEF drops the poll bit and the high byte, so 0x13 and an extended
                // 0x0113 both match 0x03.
                f.pid_present = xrn::control_is_information(f.control) || (f.control & 0xEF) == 0x03;
                f.pid = 0xF0;
                if (in.next() & 1) f.digipeaters.push_back({xrn::Callsign{"DIGI", 0}, (bits & 1) != 0});
                if (f.pid_present || (f.control & 0xEF) == 0xAF || (f.control & 0xEF) == 0xE3) {
                    f.information.assign(in.next() % 40, 'x');
                }
                (void)xrn::link_receive_frame(t, xrn::encode_frame(f), iface, now);
                break;
            }
            // Slot numbers run from 0 to 8, one past the last slot, so out-of-range requests are
            // exercised too.
            case 2:
                (void)xrn::link_connect(t, in.next() % 9, station(in.next()), {}, now, iface);
                break;
            case 3: {
                // Between 0 and 765 bytes, so empty sends occur as well.
                const std::vector<std::uint8_t> bytes(in.next() * 3u, 'd');
                (void)xrn::link_send_data(t, in.next() % 9, bytes, now);
                break;
            }
            case 4:
                (void)xrn::link_disconnect(t, in.next() % 9, now);
                break;
            case 5:
                (void)xrn::link_poll_timers(t, now);
                break;
            default:
                (void)xrn::link_close_interface(t, iface);
                break;
        }
        // Runs even when the operation was refused: the results above are discarded, and a refusal
        // must leave the table consistent too.
        check(t);
    }
    return 0;
}
