// The link engine against an independent AX.25 stack: direwolf.
//
// The station here is the link engine driven the way the coordinator drives
// it (KISS over TCP into direwolf instance A, tickets, timer passes); the far
// station is direwolf's own connected mode on instance B, reached through an
// AGW client. The two direwolf instances hear each other over a software
// audio path (tests/interop/direwolf_pair.py), so every frame crosses a real
// modem and a real, independently written data-link state machine.
//
// Each test starts its own pair on free ports in its own folder. On failure
// the frames our side sent and received and the tails of both direwolf logs
// are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/interop/agw_client.h"
#include "tests/interop/direwolf_pair.h"
#include "xrn-engine/ax25.h"
#include "xrn-engine/kiss.h"
#include "xrn-engine/link.h"
#include "xrn-tnc/tcp_socket.h"
#include "xrn-tnc/tnc_link.h"

namespace xrn {
namespace {

using interop::AgwClient;
using interop::AgwClock;
using interop::AgwMessage;

constexpr const char* kOurCall = "N0XRN";
constexpr const char* kPeerCall = "N0PEER";  // registered by the AGW client on B
constexpr LinkEndpointId kEndpoint{1, 0, 0};
constexpr std::size_t kPayload = 4096;

std::vector<std::uint8_t> payload(std::uint8_t seed) {
    // Every octet value, FEND and FESC included, in an order that shows
    // reordered or dropped pieces.
    std::vector<std::uint8_t> v(kPayload);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 256);
    return v;
}

// Where two octet strings first differ, for a readable failure message.
std::string first_difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    if (i == got.size() && i == want.size()) return "equal";
    return "first difference at octet " + std::to_string(i) + " of " + std::to_string(got.size()) +
           " received, " + std::to_string(want.size()) + " sent";
}

std::uint64_t now_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string describe(std::span<const std::uint8_t> octets, bool modulo_128) {
    auto f = ax25_decode(octets, ax25_codec_mode(8191, Ax25Profile::V22, modulo_128), Ax25Limits{});
    if (!f) return "undecodable (" + std::to_string(octets.size()) + " octets)";
    std::string s = ax25_address_callsign(f->source) + ">" + ax25_address_callsign(f->destination) + " ";
    switch (f->kind.tag) {
        case FrameTag::Ui: s += "UI"; break;
        case FrameTag::Information: s += "I"; break;
        case FrameTag::Supervision:
            switch (f->kind.supervisory) {
                case SupervisoryKind::Rr: s += "RR"; break;
                case SupervisoryKind::Rnr: s += "RNR"; break;
                case SupervisoryKind::Rej: s += "REJ"; break;
                case SupervisoryKind::Srej: s += "SREJ"; break;
            }
            break;
        case FrameTag::Sabm: s += "SABM"; break;
        case FrameTag::Sabme: s += "SABME"; break;
        case FrameTag::Ua: s += "UA"; break;
        case FrameTag::Dm: s += "DM"; break;
        case FrameTag::Disc: s += "DISC"; break;
        case FrameTag::Test: s += "TEST"; break;
        case FrameTag::Xid: s += "XID"; break;
        case FrameTag::Frmr: s += "FRMR"; break;
    }
    s += f->command_response == CommandResponse::Command ? " cmd" : " res";
    if (f->poll_final) s += " P/F";
    if (f->kind.tag == FrameTag::Information) s += " ns=" + std::to_string(f->kind.ns);
    if (f->kind.tag == FrameTag::Information || f->kind.tag == FrameTag::Supervision)
        s += " nr=" + std::to_string(f->kind.nr);
    if (!f->kind.info.empty()) s += " len=" + std::to_string(f->kind.info.size());
    return s;
}

const char* output_name(LinkOutputKind k) {
    switch (k) {
        case LinkOutputKind::Error: return "Error";
        case LinkOutputKind::Transmit: return "Transmit";
        case LinkOutputKind::Connected: return "Connected";
        case LinkOutputKind::Disconnected: return "Disconnected";
        case LinkOutputKind::Reset: return "Reset";
        case LinkOutputKind::Data: return "Data";
        case LinkOutputKind::UiData: return "UiData";
        case LinkOutputKind::TestReply: return "TestReply";
        case LinkOutputKind::Negotiated: return "Negotiated";
    }
    return "?";
}

// Our station: the engine, its TNC link to direwolf A and what came out.
struct Station {
    LinkEngine engine = engine_new(*ax25_address_new(kOurCall, 0));
    TncLink link;
    std::vector<std::string> trace;  // frames and outputs, in order
    std::vector<LinkOutput> events;  // every output but Transmit
    std::vector<std::uint8_t> received;
    std::string failure;  // the first thing that went wrong in the driver
    std::uint64_t started_ms = now_ms();

    // When a trace line happened, in seconds since the station was made.
    std::string at() const {
        char text[32];
        std::snprintf(text, sizeof text, " @%.3f", static_cast<double>(now_ms() - started_ms) / 1000.0);
        return text;
    }

    bool modulo_128() const {
        for (const auto& s : engine_sessions(engine)) return s.current.modulo_128;
        return false;
    }

    void fail(const std::string& what) {
        if (failure.empty()) failure = what;
        trace.push_back("!! " + what);
    }

    void carry_out(const LinkResult& result, const char* step) {
        if (!result) {
            fail(std::string(step) + ": " + link_error_text(result.error()));
            return;
        }
        for (const auto& o : *result) {
            if (o.kind != LinkOutputKind::Transmit) {
                std::string line = std::string("== ") + output_name(o.kind);
                if (o.kind == LinkOutputKind::Error) line += " " + link_error_text(o.error);
                if (o.kind == LinkOutputKind::Negotiated)
                    line += " paclen=" + std::to_string(o.params.paclen) +
                            " window=" + std::to_string(o.params.window) +
                            " mod128=" + std::to_string(o.params.modulo_128);
                trace.push_back(line + at());
                if (o.kind == LinkOutputKind::Data)
                    received.insert(received.end(), o.octets.begin(), o.octets.end());
                events.push_back(o);
                continue;
            }
            trace.push_back("-> " + describe(o.octets, modulo_128()) + at());
            KissFrame frame{0, KissCommand::Data, o.octets, 0};
            if (auto q = tnc_queue_frame(link, frame); !q) {
                fail("queue: " + q.error().text);
                continue;
            }
            if (o.session != 0)
                carry_out(engine_note_frame_queued(engine, kEndpoint, o.octets,
                                                   tnc_frames_submitted(link)),
                          "note_frame_queued");
        }
    }

    // One coordinator cycle: write, read, hand frames over, run the timers.
    void cycle() {
        if (auto f = tnc_flush(link); !f) fail("flush: " + f.error().text);
        carry_out(engine_frames_sent(engine, kEndpoint, link.frames_written, now_ms()), "frames_sent");
        std::uint8_t buf[4096];
        auto n = link.transport->read(buf);
        if (!n) {
            if (n.error().kind != IoErrorKind::WouldBlock) fail("read: " + n.error().text);
        } else if (*n == 0) {
            fail("direwolf A closed the KISS connection");
        } else {
            std::vector<KissItem> items;
            kiss_decoder_feed(link.decoder, std::span(buf, *n), items);
            for (const auto& item : items) {
                if (item.kind != KissItemKind::Frame || item.frame.command != KissCommand::Data) continue;
                trace.push_back("<- " + describe(item.frame.data, modulo_128()) + at());
                carry_out(engine_receive_frame(engine, kEndpoint, item.frame.data, now_ms()), "receive");
            }
        }
        carry_out(engine_poll_timers(engine, now_ms()), "poll_timers");
    }

    std::size_t count(LinkOutputKind k) const {
        std::size_t n = 0;
        for (const auto& e : events) n += e.kind == k;
        return n;
    }

    std::uint64_t session() const {
        auto remote = ax25_address_new(kPeerCall, 0);
        return engine_find_session(engine, kEndpoint, *remote).value_or(0);
    }

    std::string report() const {
        std::string s;
        for (const auto& line : trace) s += "  " + line + "\n";
        return s;
    }
};

// Interop tests need at most a few seconds each at 9600 bit/s; the deadlines
// are generous for loaded machines and sanitizer builds.
constexpr auto kStepDeadline = std::chrono::seconds(60);

class LinkInterop : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = interop::direwolf_missing_reason(); !why.empty()) GTEST_SKIP() << why;
        auto started = interop::direwolf_pair_start(pair_options());
        ASSERT_TRUE(started.has_value()) << started.error();
        pair = std::move(*started);

        auto transport = tcp_connect("127.0.0.1:" + std::to_string(pair->info.a_kiss));
        ASSERT_TRUE(transport.has_value()) << transport.error().text;
        station.link = tnc_link_new(std::move(*transport));

        ASSERT_TRUE(interop::agw_open(peer, pair->info.b_agw).has_value());
        auto reg = interop::agw_register(peer, kPeerCall, AgwClock::now() + kStepDeadline);
        ASSERT_TRUE(reg.has_value()) << reg.error();
    }

    virtual interop::DirewolfPairOptions pair_options() const { return {}; }

    void open_endpoint(const LinkConfig& config) {
        ASSERT_TRUE(engine_open_endpoint(station.engine, kEndpoint, config).has_value());
    }

    void TearDown() override {
        // XRN_INTEROP_TRACE=1 prints the exchange of a passing test as well.
        if (pair && (HasFailure() || std::getenv("XRN_INTEROP_TRACE"))) {
            std::string inbox;
            for (const auto& m : peer.inbox)
                inbox += std::string("  ") + m.kind + " " + m.call_from + ">" + m.call_to + " " +
                         std::to_string(m.data.size()) + " octets\n";
            std::string text = "our side:\n" + station.report() + "AGW messages not taken:\n" + inbox +
                               "direwolf A:\n" + pair->log_tail('a') + "\ndirewolf B:\n" + pair->log_tail('b');
            if (HasFailure())
                ADD_FAILURE() << text;
            else
                std::printf("%s\n", text.c_str());
        }
        pair.reset();
    }

    // Runs our station while waiting for the AGW peer.
    std::optional<AgwMessage> peer_wait(char kind) {
        return interop::agw_take(peer, interop::agw_kind_is(kind), AgwClock::now() + kStepDeadline,
                                 [this] { station.cycle(); });
    }

    template <typename Done>
    bool run_until(Done done, AgwClock::duration within = kStepDeadline) {
        auto deadline = AgwClock::now() + within;
        while (!done()) {
            if (AgwClock::now() > deadline || !station.failure.empty()) return false;
            station.cycle();
            interop::agw_pump(peer, 5);
        }
        return true;
    }

    // Both directions at once: 4 KiB from us, 4 KiB from direwolf.
    void exchange_data() {
        const auto ours = payload(1);
        const auto theirs = payload(2);
        station.carry_out(engine_send_data(station.engine, station.session(), 0xF0, ours, now_ms()),
                          "send_data");
        ASSERT_TRUE(interop::agw_send_data(peer, kPeerCall, kOurCall, theirs).has_value());

        std::vector<std::uint8_t> at_peer;
        auto take_peer_data = [&] {
            while (auto m = interop::agw_take(peer, interop::agw_kind_is('D'), AgwClock::now()))
                at_peer.insert(at_peer.end(), m->data.begin(), m->data.end());
        };
        ASSERT_TRUE(run_until([&] {
            take_peer_data();
            return at_peer.size() >= ours.size() && station.received.size() >= theirs.size();
        })) << "direwolf got " << at_peer.size() << " of " << ours.size() << " octets, we got "
            << station.received.size() << " of " << theirs.size() << "; " << station.failure;
        EXPECT_TRUE(at_peer == ours) << "data from our station arrived altered: "
                                     << first_difference(at_peer, ours);
        EXPECT_TRUE(station.received == theirs) << "data from direwolf arrived altered: "
                                                << first_difference(station.received, theirs);

        // Everything acknowledged both ways before anyone disconnects.
        ASSERT_TRUE(run_until([&] {
            auto s = engine_session_snapshot(station.engine, station.session());
            return s && s->queued_octets == 0 && s->vs == s->va;
        })) << "direwolf did not acknowledge all our frames";
        auto next_query = AgwClock::now();
        ASSERT_TRUE(run_until([&] {
            if (AgwClock::now() < next_query) return false;
            next_query = AgwClock::now() + std::chrono::milliseconds(100);
            auto n = interop::agw_outstanding(peer, kPeerCall, kOurCall, AgwClock::now() + kStepDeadline,
                                              [this] { station.cycle(); });
            return n && *n == 0;
        })) << "our station did not acknowledge all of direwolf's frames";
    }

    Station station;
    std::unique_ptr<interop::DirewolfPair> pair;
    AgwClient peer;
};

// How our station opens the link. direwolf (1.6) does not answer an XID
// command from a station it has no connection with, so an XID-first connect
// must end its exchange with a time-out and fall back to SABM and the
// AX.25 2.0 rules; short T1 and N2 keep that wait to a few seconds.
struct OurConnect {
    bool negotiated;
    bool modulo_128;
};

class LinkInteropOurConnect : public LinkInterop {
protected:
    void connect_exchange_disconnect(const OurConnect& way) {
        LinkConfig config = link_config_default();
        config.modulo_128 = way.modulo_128;
        if (way.negotiated) {
            config.t1_ms = 2000;
            config.n2 = 3;
        }
        open_endpoint(config);
        if (HasFatalFailure()) return;

        auto remote = ax25_address_new(kPeerCall, 0);
        if (way.negotiated)
            station.carry_out(engine_connect_negotiated(station.engine, kEndpoint, *remote, {}, now_ms()),
                              "connect_negotiated");
        else
            station.carry_out(
                engine_connect(station.engine, kEndpoint, *remote, {}, way.modulo_128, now_ms()), "connect");

        auto connected = peer_wait('C');
        ASSERT_TRUE(connected.has_value()) << "direwolf reported no connection";
        EXPECT_EQ(connected->call_from, kOurCall);
        EXPECT_NE(connected->text().find("CONNECTED"), std::string::npos) << connected->text();
        ASSERT_TRUE(run_until([&] { return station.count(LinkOutputKind::Connected) == 1; }));
        // direwolf's own view of the link: AX.25 2.2 after SABME, 2.0 after SABM.
        EXPECT_NE(pair->log_text('b').find(way.modulo_128 ? "Connected to N0XRN.  (v2.2)"
                                                          : "Connected to N0XRN.  (v2.0)"),
                  std::string::npos);
        auto snap = engine_session_snapshot(station.engine, station.session());
        ASSERT_TRUE(snap.has_value());
        EXPECT_EQ(snap->current.modulo_128, way.modulo_128);
        std::size_t expected_errors = 0;
        if (way.negotiated) {
            ASSERT_EQ(station.count(LinkOutputKind::Error), 1u) << "expected the XID time-out alone";
            const auto& e = *std::find_if(station.events.begin(), station.events.end(),
                                          [](const auto& o) { return o.kind == LinkOutputKind::Error; });
            EXPECT_EQ(link_error_text(e.error), "Negotiation(Timeout)");
            EXPECT_EQ(station.count(LinkOutputKind::Negotiated), 0u);
            expected_errors = 1;
        }

        exchange_data();
        if (HasFatalFailure()) return;

        station.carry_out(engine_disconnect(station.engine, station.session(), now_ms()), "disconnect");
        auto gone = peer_wait('d');
        ASSERT_TRUE(gone.has_value()) << "direwolf did not report the disconnection";
        EXPECT_NE(gone->text().find("DISCONNECTED"), std::string::npos) << gone->text();
        ASSERT_TRUE(run_until([&] { return station.count(LinkOutputKind::Disconnected) == 1; }));
        EXPECT_EQ(station.count(LinkOutputKind::Error), expected_errors);
        EXPECT_EQ(station.session(), 0u) << "the session outlived its disconnection";
        EXPECT_EQ(engine_audit(station.engine), "");
    }

};

TEST_F(LinkInteropOurConnect, WithSabmSendsBothWaysAndDisconnects) {
    connect_exchange_disconnect({false, false});
}
TEST_F(LinkInteropOurConnect, WithSabmeSendsBothWaysAndDisconnects) {
    connect_exchange_disconnect({false, true});
}
TEST_F(LinkInteropOurConnect, XidFirstFallsBackToSabmSendsBothWaysAndDisconnects) {
    connect_exchange_disconnect({true, false});
}

// A slow channel with the default timers: at 1200 bit/s, half duplex, the
// audio carried in real time, four full frames hold the channel longer than
// T1, so T1
// runs out while frames are still leaving the TNC; a poll queued behind
// them is heard late, a second one follows, and direwolf answers each with
// F = 1, the second answer arriving after the first ended timer recovery.
// AX.25 2.0 rules, as after a fall-back from an unanswered XID (the default
// connect to direwolf).
class LinkInteropSlowChannel : public LinkInterop {
protected:
    interop::DirewolfPairOptions pair_options() const override {
        interop::DirewolfPairOptions o;
        o.modem = 1200;
        o.paced = true;
        // Half duplex, as on a simplex radio channel: nobody answers while
        // the other transmits.
        o.config_a = {"FULLDUP OFF"};
        o.config_b = {"FULLDUP OFF"};
        return o;
    }
};

TEST_F(LinkInteropSlowChannel, EightKibInOneSendArriveWithoutFrameRejectOrReset) {
    LinkConfig config = link_config_default();
    config.version = 0;
    ASSERT_EQ(config.paclen, 256);
    ASSERT_EQ(config.t1_ms, 5000);
    ASSERT_EQ(config.n2, 10);
    open_endpoint(config);
    if (HasFatalFailure()) return;
    auto remote = ax25_address_new(kPeerCall, 0);
    station.carry_out(engine_connect(station.engine, kEndpoint, *remote, {}, false, now_ms()), "connect");
    ASSERT_TRUE(peer_wait('C').has_value()) << "direwolf reported no connection";
    ASSERT_TRUE(run_until([&] { return station.count(LinkOutputKind::Connected) == 1; }));
    const std::size_t connected_at = station.trace.size();

    std::vector<std::uint8_t> ours(8192);
    for (std::size_t i = 0; i < ours.size(); ++i) ours[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    station.carry_out(engine_send_data(station.engine, station.session(), 0xF0, ours, now_ms()), "send_data");
    std::vector<std::uint8_t> at_peer;
    // About a minute of air time; the deadline leaves room for a loaded machine.
    ASSERT_TRUE(run_until([&] {
        while (auto m = interop::agw_take(peer, interop::agw_kind_is('D'), AgwClock::now()))
            at_peer.insert(at_peer.end(), m->data.begin(), m->data.end());
        auto snap = engine_session_snapshot(station.engine, station.session());
        return at_peer.size() >= ours.size() && snap && snap->queued_octets == 0;
    }, std::chrono::minutes(5))) << "direwolf got " << at_peer.size() << " of " << ours.size() << " octets; "
                                  << station.failure;
    EXPECT_TRUE(at_peer == ours) << "data arrived altered: " << first_difference(at_peer, ours);

    std::size_t polls = 0;
    for (std::size_t i = connected_at; i < station.trace.size(); ++i) {
        const std::string& line = station.trace[i];
        EXPECT_EQ(line.find(" FRMR"), std::string::npos) << line;
        EXPECT_EQ(line.find(" SABM"), std::string::npos) << line;
        EXPECT_EQ(line.find(" DISC"), std::string::npos) << line;
        polls += line.rfind("-> ", 0) == 0 && line.find(" RR cmd P/F") != std::string::npos;
    }
    std::printf("8 KiB at 1200 bit/s: %zu polls after T1\n", polls);
    EXPECT_EQ(station.count(LinkOutputKind::Reset), 0u);
    EXPECT_EQ(station.count(LinkOutputKind::Error), 0u);
    EXPECT_EQ(pair->log_text('b').find("FRMR"), std::string::npos) << "direwolf B logged FRMR";
}

// direwolf opens with SABME (AX.25 2.2), then sends its XID command.
TEST_F(LinkInterop, DirewolfConnectsSendsBothWaysAndDisconnects) {
    open_endpoint(link_config_default());
    ASSERT_TRUE(interop::agw_connect(peer, kPeerCall, kOurCall).has_value());

    auto connected = peer_wait('C');
    ASSERT_TRUE(connected.has_value()) << "direwolf reported no connection";
    EXPECT_NE(connected->text().find("CONNECTED"), std::string::npos) << connected->text();
    ASSERT_TRUE(run_until([&] { return station.count(LinkOutputKind::Connected) == 1; }));
    auto snap = engine_session_snapshot(station.engine, station.session());
    ASSERT_TRUE(snap.has_value());
    EXPECT_TRUE(snap->current.modulo_128) << "direwolf opens with SABME";

    exchange_data();
    if (HasFatalFailure()) return;

    EXPECT_EQ(station.count(LinkOutputKind::Negotiated), 1u) << "direwolf's XID was not settled";
    ASSERT_TRUE(interop::agw_disconnect(peer, kPeerCall, kOurCall).has_value());
    auto gone = peer_wait('d');
    ASSERT_TRUE(gone.has_value()) << "direwolf did not report the disconnection";
    EXPECT_NE(gone->text().find("DISCONNECTED"), std::string::npos) << gone->text();
    ASSERT_TRUE(run_until([&] { return station.count(LinkOutputKind::Disconnected) == 1; }));
    EXPECT_EQ(station.count(LinkOutputKind::Error), 0u) << station.report();
    EXPECT_EQ(station.session(), 0u) << "the session outlived its disconnection";
    EXPECT_EQ(engine_audit(station.engine), "");
}

}  // namespace
}  // namespace xrn
