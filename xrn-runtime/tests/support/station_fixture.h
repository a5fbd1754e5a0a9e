// In-process stations for the API tests: a station built from a
// configuration text in a temporary profile folder, on a clock the test
// drives, with fake TNCs instead of real transports.
//
// A FakeTnc is a TNC transport whose written bytes the test can read and
// whose reads return what the test (or a FakeAir) put in. A FakeAir joins the
// fake TNCs of several stations: what one station writes, every other one
// reads, so two in-process stations can hold a real AX.25 session with each
// other through their own link engines.
//
// Thread safety: test thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xrn-runtime/base/command_channel.h"
#include "xrn-runtime/station/station.h"
#include "xrn-tnc/tnc_transport.h"

namespace xrn::testing {

struct FakeTncWire {
    std::vector<std::uint8_t> written;   // everything the station wrote
    std::deque<std::uint8_t> to_station;  // bytes the station reads next
};

class FakeTnc : public TncTransport {
public:
    explicit FakeTnc(std::shared_ptr<FakeTncWire> wire) : wire_(std::move(wire)) {}
    TncTransportKind kind() const override { return TncTransportKind::Tcp; }
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override;

private:
    std::shared_ptr<FakeTncWire> wire_;
};

// A station and the clock it runs on.
struct TestStation {
    std::string folder;
    std::unique_ptr<Station> station;
    std::shared_ptr<StationClock::time_point> clock;
    std::vector<std::shared_ptr<FakeTncWire>> wires;  // one per interface given a fake TNC

    ~TestStation();
    void advance(std::chrono::milliseconds step);
};

// "callsign=..." and the rest of a station.conf; the folder is made fresh.
// Connection attempts to real TNCs fail at once ("no TNC in tests").
std::unique_ptr<TestStation> make_test_station(const std::string& config_text);

// Gives interface `index` an open fake TNC; returns its wire.
std::shared_ptr<FakeTncWire> attach_fake_tnc(TestStation& station, std::size_t index);

// Runs the router on a command with form fields.
StationReply run_command(Station& station, const std::string& command,
                         std::vector<std::pair<std::string, std::string>> fields = {});

// A reply as the tests compare it: the body, or "error: " and the error.
std::string answer_of(const StationReply& reply);

// Joins fake wires: moves every station's written bytes to the others.
struct FakeAir {
    std::vector<std::shared_ptr<FakeTncWire>> wires;
    std::vector<std::size_t> taken;  // bytes of `written` already carried, per wire
    void carry();
};

// Polls every station (advancing their clocks by `step`) and carries the
// air, `cycles` times.
void run_cycles(std::vector<TestStation*> stations, FakeAir& air, int cycles,
                std::chrono::milliseconds step = std::chrono::milliseconds(10));

// Polls until `done` holds or `cycles` cycles have run; whether it held.
bool run_until(std::vector<TestStation*> stations, FakeAir& air, const std::function<bool()>& done,
               int cycles = 2000, std::chrono::milliseconds step = std::chrono::milliseconds(10));

}  // namespace xrn::testing
