// In-process test stations with fake TNCs; see station_fixture.h.
#include "xrn-runtime/tests/support/station_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "xrn-runtime/api/api_router.h"
#include "xrn-runtime/station/station_rx.h"
#include "xrn-runtime/tests/support/e2e_support.h"
#include "xrn-tnc/tnc_link.h"

namespace xrn::testing {

std::expected<std::size_t, IoError> FakeTnc::read(std::span<std::uint8_t> buffer) {
    if (wire_->to_station.empty()) return std::unexpected(io_error(IoErrorKind::WouldBlock));
    const std::size_t n = std::min(buffer.size(), wire_->to_station.size());
    for (std::size_t i = 0; i < n; ++i) {
        buffer[i] = wire_->to_station.front();
        wire_->to_station.pop_front();
    }
    return n;
}

std::expected<std::size_t, IoError> FakeTnc::write(std::span<const std::uint8_t> bytes) {
    wire_->written.insert(wire_->written.end(), bytes.begin(), bytes.end());
    return bytes.size();
}

TestStation::~TestStation() {
    station.reset();
    if (!folder.empty()) e2e::remove_tree(folder);
}

void TestStation::advance(std::chrono::milliseconds step) { *clock += step; }

std::unique_ptr<TestStation> make_test_station(const std::string& config_text) {
    auto test = std::make_unique<TestStation>();
    test->folder = e2e::make_temp_folder("xrn-api");
    const std::string config_path = test->folder + "/station.conf";
    e2e::write_text_file(config_path, config_text);
    test->clock = std::make_shared<StationClock::time_point>(StationClock::now());
    StationEnvironment environment;
    environment.clock = [clock = test->clock] { return *clock; };
    environment.tnc_opener = [](const TncEndpoint&, bool) -> std::expected<TncLink, IoError> {
        return std::unexpected(io_error(IoErrorKind::Other, "no TNC in tests"));
    };
    environment.tnc_thread_starter = [](std::string_view, std::function<void()> body)
        -> std::expected<void, std::string> {
        body();
        return {};
    };
    auto built = station_start(config_path, config_text, test->folder + "/web.conf", environment);
    if (!built) {
        ADD_FAILURE() << built.error();
        return nullptr;
    }
    test->station = std::move(*built);
    return test;
}

std::shared_ptr<FakeTncWire> attach_fake_tnc(TestStation& test, std::size_t index) {
    auto wire = std::make_shared<FakeTncWire>();
    test.station->interfaces.at(index).connection = tnc_link_new(std::make_unique<FakeTnc>(wire));
    test.wires.push_back(wire);
    return wire;
}

StationReply run_command(Station& station, const std::string& command,
                         std::vector<std::pair<std::string, std::string>> fields) {
    StationRequest request;
    request.command = command;
    for (auto& [key, value] : fields) request.fields[key] = std::move(value);
    return api_dispatch_command(station, request);
}

std::string answer_of(const StationReply& reply) { return reply ? reply->body : "error: " + reply.error(); }

void FakeAir::carry() {
    taken.resize(wires.size(), 0);
    for (std::size_t i = 0; i < wires.size(); ++i) {
        auto& from = wires[i]->written;
        if (taken[i] == from.size()) continue;
        for (std::size_t j = 0; j < wires.size(); ++j) {
            if (j == i) continue;
            wires[j]->to_station.insert(wires[j]->to_station.end(),
                                        from.begin() + static_cast<std::ptrdiff_t>(taken[i]), from.end());
        }
        taken[i] = from.size();
    }
}

void run_cycles(std::vector<TestStation*> stations, FakeAir& air, int cycles, std::chrono::milliseconds step) {
    run_until(stations, air, [] { return false; }, cycles, step);
}

bool run_until(std::vector<TestStation*> stations, FakeAir& air, const std::function<bool()>& done, int cycles,
               std::chrono::milliseconds step) {
    for (int i = 0; i < cycles; ++i) {
        if (done()) return true;
        for (auto* s : stations) {
            s->advance(step);
            station_on_tnc_rx(*s->station);
        }
        air.carry();
    }
    return done();
}

}  // namespace xrn::testing
