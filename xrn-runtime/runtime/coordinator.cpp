// The coordinator's cycle, step by step in the order of coordinator.h.
#include "xrn-runtime/runtime/coordinator.h"

#include <thread>
#include <utility>

#include "xrn-runtime/api/api_router.h"
#include "xrn-runtime/api/snapshot.h"
#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_rx.h"
#include "xrn-runtime/station/station_shutdown.h"

namespace xrn {
namespace {

void begin_shutdown_once(StationCoordinator& c) {
    if (c.shutdown_started || !c.stop->load()) return;
    station_begin_shutdown(*c.station);
    c.shutdown_started = c.clock();
}

void answer_commands(StationCoordinator& c) {
    for (std::size_t i = 0; i < kCommandsPerCycle; ++i) {
        auto request = c.commands.try_recv();
        if (!request) return;
        // The owner's entry: a configuration save may replace the station.
        StationReply reply = api_dispatch_command(c.station, *request);
        // A worker that gave up has dropped its end: the reply falls away.
        (void)request->reply.try_send(std::move(reply));
    }
}

void publish_when_due(StationCoordinator& c) {
    if (c.clock() - c.last_publication < kSnapshotPeriod) return;
    station_mail_check(*c.station);
    // Rendered before the lock is taken: readers never wait on the render
    // and never see a half-written text.
    std::string text = render_snapshot(*c.station, c.snapshot_cache);
    snapshot_publish(*c.snapshot, std::move(text));
    snapshot_publish_language(*c.snapshot, c.station->config.language);
    c.last_publication = c.clock();
}

bool shutdown_ended(const StationCoordinator& c) {
    if (!c.shutdown_started) return false;
    if (station_sessions_empty(*c.station)) return true;
    return c.clock() - *c.shutdown_started > kShutdownGrace;
}

}  // namespace

StationCoordinator coordinator_new(std::unique_ptr<Station> station, Receiver<StationRequest> commands,
                                   std::shared_ptr<std::atomic<bool>> stop,
                                   std::shared_ptr<SharedSnapshot> snapshot,
                                   std::function<CoordinatorClock::time_point()> clock) {
    StationCoordinator c;
    c.station = std::move(station);
    c.commands = std::move(commands);
    c.stop = std::move(stop);
    c.snapshot = std::move(snapshot);
    if (clock) c.clock = std::move(clock);
    c.last_publication = c.clock();
    return c;
}

bool coordinator_cycle(StationCoordinator& c) {
    begin_shutdown_once(c);
    answer_commands(c);
    station_on_tnc_rx(*c.station);
    publish_when_due(c);
    return !shutdown_ended(c);
}

void coordinator_run(StationCoordinator& c) {
    while (coordinator_cycle(c)) std::this_thread::sleep_for(kCoordinatorSleep);
    // The HTTP side stops too, also when the shut-down began some other way.
    c.stop->store(true);
    c.station.reset();
}

}  // namespace xrn
