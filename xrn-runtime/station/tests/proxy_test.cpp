// The PROXY with real TCP clients on 127.0.0.1: frames in both directions,
// the client limit, clients that leave or misbehave, listeners that cannot
// bind, and the PROXY of a station sharing its TNC (stand-in on 127.0.0.1)
// until the TNC is lost.
#include "xrn-runtime/station/proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_rx.h"
#include "xrn-runtime/station/tests/kiss_peers.h"
#include "xrn-runtime/tests/station_test_util.h"

namespace xrn {
namespace {

using namespace station_test;
using namespace kiss_peers;
using namespace std::chrono_literals;

// Nonzero on purpose in these checks: clients use port 0, so a frame whose port was not mapped
// would show up as 0 instead of 3.
constexpr std::uint8_t kTncPort = 3;

// Waits in real time (the sockets are real) with a deadline generous enough
// for sanitizers and a loaded machine.
bool wait_for(const std::function<void()>& step, const std::function<bool()>& done) {
    // The steady clock keeps the deadline right even if the system time is changed during the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        // The step runs before the condition is checked, so at least one cycle happens even when
        // the condition already holds.
        step();
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Drives a ProxyState by hand on the test's own thread: client sockets are real, while the TNC is
// a fake wire that records what is written to it. The PROXY is given now_ as its time in
// milliseconds, and it stands still unless a test moves it, so retry times can be checked exactly.
class Proxy : public ::testing::Test {
protected:
    // One cycle: the PROXY's poll, then the TNC written out as the station's
    // read pass would (unless the test keeps the TNC's queue full).
    void poll() {
        // Lines from successive polls are appended, so lines_ holds the whole test's output in
        // order.
        for (auto& line : proxy_poll(proxy_, port_, lan_, now_, tnc_, kTncPort)) lines_.push_back(std::move(line));
        // With flush_tnc_ false, frames stay in the TNC's queue and a test can hold it at its
        // limit. The ASSERT inside leaves poll() alone; the calling test carries on with the
        // failure recorded.
        if (flush_tnc_) {
            ASSERT_TRUE(tnc_flush(tnc_));
        }
    }
    // Polls and pumps alternate because both ends share one thread: a client that is not listed
    // here neither reads nor notices that it was closed.
    bool until(std::vector<KissStream*> clients, const std::function<bool()>& done) {
        return wait_for(
            [&] {
                poll();
                for (auto* client : clients) client->pump();
            },
            done);
    }
    // A client that the PROXY has taken into a slot.
    KissStream join() {
        // The first poll opens the listener; without it the connect below would be refused in a
        // test that has not polled yet. The count is taken before connecting so that the wait sees
        // exactly this client arrive.
        poll();
        const std::size_t before = proxy_client_count(proxy_);
        KissStream client = KissStream::connect_to(port_);
        EXPECT_TRUE(client.valid());
        EXPECT_TRUE(until({}, [&] { return proxy_client_count(proxy_) == before + 1; }));
        return client;
    }
    // Decodes everything written since the test began, so the counts in the tests are cumulative.
    std::vector<KissFrame> tnc_frames() const { return kiss_frames_in(wire_->from_station); }

    // Must stay above tnc_, whose initialiser uses it: members are initialised in the order of
    // declaration.
    std::shared_ptr<FakeWire> wire_ = std::make_shared<FakeWire>();
    TncLink tnc_ = fake_link(wire_);
    ProxyState proxy_;
    std::uint16_t port_ = free_port();
    // Empty by default, which gives a single listener, on loopback. Setting it asks for the LAN
    // address as well.
    std::optional<std::array<std::uint8_t, 4>> lan_;
    std::uint64_t now_ = 0;
    bool flush_tnc_ = true;
    std::vector<std::string> lines_;
};

TEST_F(Proxy, ClientFramesGoToTheTncAndToTheOtherClientsOnly) {
    KissStream a = join();
    KissStream b = join();

    const auto ui = ui_bytes("SP5XYZ", "CQ", "hello");
    a.send_kiss(ui);
    // Each cycle flushes the TNC before it pumps the clients, so once b has the frame it is also
    // on the TNC's wire and can be checked without another wait.
    ASSERT_TRUE(until({&a, &b}, [&] { return !b.frames().empty(); }));
    ASSERT_EQ(tnc_frames().size(), 1u);
    EXPECT_EQ(tnc_frames()[0].port, kTncPort) << "a client's port 0 maps to the interface's KISS port";
    EXPECT_EQ(tnc_frames()[0].data, ui);
    EXPECT_EQ(b.frames()[0].port, 0);
    EXPECT_EQ(b.frames()[0].data, ui);

    // An I frame and bytes that do not decode: one line each, in order.
    const auto info = encode_frame(frame_of("SP5XYZ", "SP5ABC", 0x20, {}, "hi"));
    // Forwarding does not depend on decoding: these 15 zero bytes still reach the TNC and the
    // other client, and just the line changes.
    const std::vector<std::uint8_t> junk(15, 0x00);
    b.send_kiss(info);
    b.send_kiss(junk);
    // Two frames, not three: a sent the first one itself, and b sent these two.
    ASSERT_TRUE(until({&a, &b}, [&] { return a.frames().size() == 2; }));
    EXPECT_EQ(a.frames()[0].data, info);
    EXPECT_EQ(a.frames()[1].data, junk);
    EXPECT_TRUE(b.frames().size() == 1) << "a client never hears its own frames";
    ASSERT_EQ(tnc_frames().size(), 3u);
    // Three forms by content: a UI frame gets its full monitor line, another decodable frame its
    // addresses and size, and undecodable data its size alone.
    EXPECT_EQ(lines_, (std::vector<std::string>{ax25_frame_monitor_line(*decode_frame(ui, false)),
                                                "SP5XYZ > SP5ABC [AX.25] " + std::to_string(info.size()) + " B",
                                                "[KISS DATA] 15 B"}));
}

TEST_F(Proxy, TncFramesReachEveryClientUnchanged) {
    const auto frame = ui_bytes("SP5XYZ", "CQ", "from the air");
    EXPECT_FALSE(proxy_broadcast_frame(proxy_, frame)) << "nobody took it";
    KissStream a = join();
    KissStream b = join();
    // True means that a client took the frame. The bytes arrive later, so the test still has to
    // pump both clients.
    EXPECT_TRUE(proxy_broadcast_frame(proxy_, frame));
    ASSERT_TRUE(until({&a, &b}, [&] { return a.frames().size() == 1 && b.frames().size() == 1; }));
    for (auto* client : {&a, &b}) {
        EXPECT_EQ(client->frames()[0].port, 0);
        EXPECT_EQ(client->frames()[0].data, frame);
    }
    // A broadcast goes towards the clients alone: nothing is echoed to the TNC and no line is
    // produced, so the caller has to log the received frame.
    EXPECT_TRUE(wire_->from_station.empty());
    EXPECT_TRUE(lines_.empty());
}

TEST_F(Proxy, EightClientsAtMostAndALeavingClientFreesItsSlot) {
    std::vector<KissStream> clients;
    // Each join waits for its slot before the next one connects, so clients[i] sits in slot i. The
    // check on slot 2 below relies on this.
    for (int i = 0; i < 8; ++i) clients.push_back(join());
    KissStream ninth = KissStream::connect_to(port_);
    ASSERT_TRUE(ninth.valid());
    // The connect itself succeeds, because the system completes it before the PROXY accepts. The
    // refusal therefore shows as the end of the stream after a poll.
    ASSERT_TRUE(until({&ninth}, [&] { return ninth.ended(); })) << "the ninth client is closed at once";
    EXPECT_EQ(proxy_client_count(proxy_), 8u);

    clients[2].close_now();
    // The slot is emptied in place and the other clients keep their positions; the list is not
    // compacted.
    ASSERT_TRUE(until({}, [&] { return proxy_client_count(proxy_) == 7; }));
    EXPECT_FALSE(proxy_.clients[2].has_value());
    KissStream late = join();
    EXPECT_TRUE(proxy_.clients[2].has_value()) << "the first free slot is taken";

    // The others still hear the TNC.
    ASSERT_TRUE(proxy_broadcast_frame(proxy_, ui_bytes("SP5XYZ", "CQ", "still here")));
    ASSERT_TRUE(until({&clients[0], &late}, [&] { return clients[0].frames().size() == 1 && late.frames().size() == 1; }));
}

TEST_F(Proxy, AClientThatOverloadsTheTncIsDisconnectedAlone) {
    KissStream good = join();
    KissStream big = join();
    std::vector<std::uint8_t> largest = ui_bytes("SP5XYZ", "CQ", "");
    // Pads a valid UI frame up to the limit, so length is the one thing that differs between the
    // accepted and the refused frame.
    largest.resize(kProxyMaxClientFrame, 'x');
    big.send_kiss(largest);
    ASSERT_TRUE(until({&big}, [&] { return tnc_frames().size() == 1; })) << "4096 bytes are taken";
    largest.push_back('x');
    big.send_kiss(largest);
    ASSERT_TRUE(until({&big, &good}, [&] { return big.ended(); })) << "4097 bytes are not";
    // The oversized frame is dropped whole rather than cut to 4096 bytes, and the other client
    // keeps its slot.
    EXPECT_EQ(tnc_frames().size(), 1u);
    EXPECT_EQ(proxy_client_count(proxy_), 1u);

    // A TNC that already has 8 frames waiting disconnects the next sender.
    flush_tnc_ = false;
    // Puts frames straight into the transport's queue. Nothing flushes them now, so the client's
    // frame would be the ninth.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(transport_send_frame(tnc_, kTncPort, ui_bytes("SP5ABC", "CQ", "queued")));
    good.send_kiss(ui_bytes("SP5XYZ", "CQ", "one too many"));
    ASSERT_TRUE(until({&good}, [&] { return good.ended(); }));
    // Still 8: the sender's frame was refused, and it pushed out none of those already waiting.
    EXPECT_EQ(tnc_queued_frames(tnc_), 8u);
    EXPECT_EQ(proxy_client_count(proxy_), 0u);
    // The one line belongs to the accepted 4096-byte frame; neither refused frame left a line.
    EXPECT_EQ(lines_.size(), 1u);
}

TEST_F(Proxy, AListenerThatCannotBindIsRetriedEveryFiveSeconds) {
    // Someone else listens on the port.
    const int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The same address and port as the PROXY's loopback listener, so its bind fails with "Address
    // already in use".
    address.sin_port = htons(port_);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(blocker, 1), 0);

    now_ = 1000;
    poll();
    EXPECT_TRUE(proxy_.listeners.empty());
    EXPECT_EQ(proxy_.error, "TNC Proxy " + std::to_string(port_) + ": Address already in use");
    // The failed attempt at 1000 ms sets the next one to 1000 + 5000 = 6000 ms.
    EXPECT_EQ(proxy_.next_listener_attempt_ms, 6000u);

    close(blocker);
    // The port is free by now, but one millisecond too early no attempt is made.
    now_ = 5999;
    poll();
    EXPECT_TRUE(proxy_.listeners.empty());
    now_ = 6000;
    poll();
    // The attempt is due at exactly 6000 ms, and its success clears the old error.
    EXPECT_EQ(proxy_.listeners.size(), 1u);
    EXPECT_FALSE(proxy_.error.has_value());
}

TEST_F(Proxy, AnUnusableLanAddressLeavesNoListenerAtAll) {
    lan_ = std::array<std::uint8_t, 4>{10, 255, 255, 254};  // not an address of this machine
    poll();
    EXPECT_TRUE(proxy_.listeners.empty());
    // Listeners come as a set: when the LAN address fails, the loopback one is given up too, and
    // the error names the cause.
    EXPECT_EQ(proxy_.error, "TNC Proxy " + std::to_string(port_) + ": Cannot assign requested address");
    EXPECT_FALSE(KissStream::connect_to(port_).valid()) << "the loopback listener was not kept";
}

TEST_F(Proxy, ResetClosesEverythingAndTheNextPollListensAgainAtOnce) {
    KissStream client = join();
    client.send_kiss(ui_bytes("SP5XYZ", "CQ", "before"));
    ASSERT_TRUE(until({&client}, [&] { return tnc_frames().size() == 1; }));
    // Plants an error so that the check after the reset proves that it was cleared.
    proxy_.error = "old";
    proxy_reset(proxy_);
    EXPECT_FALSE(proxy_.error.has_value());
    EXPECT_EQ(proxy_.next_listener_attempt_ms, 0u);
    // Pumps the client without polling the PROXY. A poll would open the listener again and spoil
    // the check below that nobody listens.
    ASSERT_TRUE(wait_for([&] { client.pump(); }, [&] { return client.ended(); }));
    EXPECT_FALSE(KissStream::connect_to(port_).valid());

    // The closed connections linger in TIME_WAIT; the listener binds anyway.
    KissStream again = join();
    // The fixture's time never moved, so listening again did not wait for a retry delay; the reset
    // had put the next attempt at 0.
    EXPECT_FALSE(proxy_.error.has_value());
}

TEST(ProxyPeers, OnlyLoopbackAndPrivateIpv4PeersAreTaken) {
    struct Case {
        SocketAddress peer;
        bool allowed;
    };
    SocketAddress v6;
    v6.ipv6 = true;
    // Even IPv6 loopback is refused: the rule takes IPv4 peers alone.
    v6.bytes[15] = 1;  // ::1
    // The cases sit on both sides of the range edges: 172.16 and 172.31 are in while 172.15 and
    // 172.32 are out, 192.168 is in while 192.169 is out, and 10 is in while 11 is out.
    const Case cases[] = {
        {socket_address_v4(192, 168, 1, 20, 5000), true}, {socket_address_v4(192, 169, 1, 20, 5000), false},
        {socket_address_v4(172, 32, 0, 1, 5000), false},  {socket_address_v4(172, 20, 0, 5, 5000), true},
        {socket_address_v4(172, 16, 0, 1, 5000), true},   {socket_address_v4(172, 31, 255, 255, 5000), true},
        {socket_address_v4(172, 15, 0, 1, 5000), false},  {socket_address_v4(10, 1, 2, 3, 5000), true},
        {socket_address_v4(127, 0, 0, 1, 5000), true},    {socket_address_v4(8, 8, 8, 8, 5000), false},
        {socket_address_v4(11, 0, 0, 1, 5000), false},    {v6, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proxy_peer_allowed(c.peer), c.allowed) << socket_address_text(c.peer);
    }
}

// A station sharing its TNC (a stand-in) with PROXY clients.
class StationProxy : public ::testing::Test {
protected:
    // Returns once the TNC link is up and the PROXY listens, so that join can connect at once. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override {
        station_ = build(dir_, "callsign=SP5ABC\ninterface_main=127.0.0.1:" + std::to_string(tnc_.port()) + "," +
                                   std::to_string(kTncPort) + "\nproxy_main=" + std::to_string(port_) + "\n");
        ASSERT_TRUE(station_);
        ASSERT_TRUE(until({}, [&] { return tnc_.connected() && !station_->interfaces[0].proxy.listeners.empty(); }));
    }
    bool until(std::vector<KissStream*> clients, const std::function<bool()>& done) {
        return wait_for(
            [&] {
                station_on_tnc_rx(*station_);
                tnc_.pump();
                for (auto* client : clients) client->pump();
            },
            done);
    }
    KissStream join() {
        KissStream client = KissStream::connect_to(port_);
        EXPECT_TRUE(client.valid());
        // Counting after the connect is fine here: the station takes in clients during its own
        // pass, and none runs between the two lines.
        const std::size_t before = proxy_client_count(station_->interfaces[0].proxy);
        EXPECT_TRUE(until({}, [&] { return proxy_client_count(station_->interfaces[0].proxy) == before + 1; }));
        return client;
    }

    TempDir dir_;
    KissStandIn tnc_;
    std::uint16_t port_ = free_port();
    std::unique_ptr<Station> station_;
};

TEST_F(StationProxy, ClientsShareTheTncUntilItIsLost) {
    KissStream client = join();

    // Received by the TNC: to the client unchanged, on port 0.
    const auto heard = ui_bytes("SP5XYZ", "CQ", "on air");
    // Sent on port 3 and delivered on port 0: the interface's KISS port is not shown to clients.
    tnc_.client().send_kiss(heard, kTncPort);
    ASSERT_TRUE(until({&client}, [&] { return client.frames().size() == 1; }));
    EXPECT_EQ(client.frames()[0].port, 0);
    EXPECT_EQ(client.frames()[0].data, heard);
    EXPECT_TRUE(monitor_has(*station_, "rx", "PROXY [main] SP5XYZ > CQ"));

    // Sent by the station itself: to the client too.
    station_transmit_frame(*station_, 0, frame_of("SP5ABC", "CQ", 0x03, {}, "own"), TransmitSide::Unattached);
    ASSERT_TRUE(until({&client}, [&] { return client.frames().size() == 2; }));
    EXPECT_EQ(client.frames()[1].data, encode_frame(frame_of("SP5ABC", "CQ", 0x03, {}, "own")));

    // Sent by the client: out through the TNC on its KISS port, logged as PROXY.
    const std::uint64_t tx_before = station_->tx_frames;
    const auto mine = ui_bytes("SP5QQQ", "CQ", "via proxy");
    client.send_kiss(mine);
    // The station's own frame was the first to reach the TNC, so the client's frame is the second,
    // at index 1.
    ASSERT_TRUE(until({&client}, [&] { return kiss_frames_in(tnc_.client().received()).size() == 2; }));
    const auto at_tnc = kiss_frames_in(tnc_.client().received());
    EXPECT_EQ(at_tnc[1].port, kTncPort);
    EXPECT_EQ(at_tnc[1].data, mine);
    EXPECT_TRUE(monitor_has(*station_, "tx", "PROXY [main] SP5QQQ > CQ [UI"));
    // A client's frame counts as one transmission of the station.
    EXPECT_EQ(station_->tx_frames, tx_before + 1);

    // The TNC goes away: clients are dropped and nobody listens until it is back.
    tnc_.drop_station();
    ASSERT_TRUE(until({&client}, [&] { return client.ended(); }));
    // No station pass runs between the client's end and these two checks, so the station cannot
    // have reconnected yet.
    EXPECT_TRUE(station_->interfaces[0].proxy.listeners.empty());
    EXPECT_FALSE(KissStream::connect_to(port_).valid());
    // The station reconnects by itself, and its PROXY listens again once the link is back.
    ASSERT_TRUE(until({}, [&] { return tnc_.connected() && !station_->interfaces[0].proxy.listeners.empty(); }));
    KissStream back = join();
    EXPECT_TRUE(back.valid());
}

}  // namespace
}  // namespace xrn
