// The runtime layer (xrn-runtime/runtime/): the coordinator thread, the
// desktop runtime that starts the station, its HTTP server and its threads,
// and the profile lock. It may use every layer below it.
//
// The coordinator: the thread that owns the Station for its whole life and
// the only code that changes it. HTTP workers reach it only through the
// command channel; they see its state only through the SharedSnapshot it
// publishes every 500 ms.
//
// One cycle, in this order: begin the shut-down once when the stop flag is
// set; answer at most 8 waiting commands; run the station's poll; every
// 500 ms run the mail step and publish a fresh snapshot (rendered before the
// write lock is taken); end once shutting down with no occupied session slot
// in either table, or after more than 12 s. `coordinator_run` repeats cycles
// with 10 ms sleeps, then sets the stop flag and drops the station.
//
// The clock is a member so that tests can run cycles on a clock of their own.
//
// Thread safety: a StationCoordinator belongs to one thread (the coordinator
// thread, or a test); it shares only the channel, the stop flag and the
// snapshot, each safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "xrn-runtime/api/snapshot.h"
#include "xrn-runtime/base/channel.h"
#include "xrn-runtime/base/command_channel.h"

namespace xrn {

struct Station;

using CoordinatorClock = std::chrono::steady_clock;

inline constexpr std::size_t kCommandsPerCycle = 8;
inline constexpr std::chrono::milliseconds kCoordinatorSleep{10};
inline constexpr std::chrono::milliseconds kSnapshotPeriod{500};
inline constexpr std::chrono::milliseconds kShutdownGrace{12000};

struct StationCoordinator {
    std::unique_ptr<Station> station;
    Receiver<StationRequest> commands;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<SharedSnapshot> snapshot;
    SnapshotCache snapshot_cache;  // texts of unchanged sections, kept between renders
    std::function<CoordinatorClock::time_point()> clock = [] { return CoordinatorClock::now(); };
    CoordinatorClock::time_point last_publication{};
    std::optional<CoordinatorClock::time_point> shutdown_started;
};

// A coordinator whose last publication is "now" on its clock (the runtime
// start published the first snapshot) and whose shut-down has not begun.
StationCoordinator coordinator_new(std::unique_ptr<Station> station, Receiver<StationRequest> commands,
                                   std::shared_ptr<std::atomic<bool>> stop,
                                   std::shared_ptr<SharedSnapshot> snapshot,
                                   std::function<CoordinatorClock::time_point()> clock = {});

// One cycle without its sleep. False once the shut-down has ended.
bool coordinator_cycle(StationCoordinator& coordinator);

// Cycles with 10 ms sleeps until the shut-down ends, then sets the stop flag
// and drops the station (closing its TNC connections and PROXY sockets).
void coordinator_run(StationCoordinator& coordinator);

}  // namespace xrn
