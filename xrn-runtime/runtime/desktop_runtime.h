// Starting and stopping the station inside a program: one call turns the
// settings paths and the API token into a running station with two threads.
//
// `start_station_runtime` prepares web.conf (created when missing, given an
// explicit auth_enabled line once), checks the token, binds the loopback
// listener (127.0.0.1, a port the system chooses), takes the profile lock
// ".station.lock", writes the commented default station.conf when there is
// none, loads the operator account, builds the station, publishes the first
// snapshot, raises `application_started` and starts the coordinator thread
// (which owns the station) and the runtime thread (which runs the HTTP
// server, then stops and joins the coordinator and releases the lock). On a
// failure nothing keeps running: the listener and the lock are closed and a
// coordinator already started has been stopped and joined.
//
// Stopping: `request_runtime_stop`, then `join_station_runtime`. Dropping a
// DesktopRuntime that still holds its thread does both.
//
// Thread safety: one DesktopRuntime is used by one thread at a time (the
// desktop shell keeps it behind a mutex); the functions may be called from
// any thread.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "xrn-runtime/base/channel.h"
#include "xrn-runtime/http/http_server.h"
#include "xrn-runtime/station/desktop_event.h"
#include "xrn-runtime/station/socket_address.h"
#include "xrn-runtime/station/update_check.h"

namespace xrn {

inline constexpr std::string_view kRuntimeTokenRefused = "STATION_TOKEN must be printable ASCII without spaces";
inline constexpr std::string_view kRuntimePanicked = "Station runtime panicked";
inline constexpr std::string_view kCoordinatorPanicked = "Station coordinator panicked";
inline constexpr std::size_t kRuntimeMinTokenBytes = 32;

struct RuntimeStartOptions {
    std::string config_path;      // station.conf; a relative path is taken against the current folder
    std::string web_config_path;  // web.conf: read, created when missing, migrated
    std::optional<std::string> api_token;  // absent counts as empty, which is refused
    bool web_config_given = false;  // false: the station uses web.conf beside station.conf
    // The web UI's files; empty: every page is 404 (the API still answers).
    std::span<const StaticAsset> static_assets{};
    // The update check's feed; absent: the build's feed.
    std::optional<UpdateFeed> update_feed = std::nullopt;
};

// What the runtime thread leaves behind; shared with it.
struct RuntimeThreadOutcome;

struct DesktopRuntime {
    SocketAddress local_addr;
    std::shared_ptr<std::atomic<bool>> stop;
    std::optional<std::thread> thread;  // emptied when joined
    std::shared_ptr<RuntimeThreadOutcome> outcome;

    DesktopRuntime() = default;
    DesktopRuntime(const DesktopRuntime&) = delete;
    DesktopRuntime& operator=(const DesktopRuntime&) = delete;
    DesktopRuntime(DesktopRuntime&& other) noexcept;
    // A runtime assigned over sets its stop flag and is joined first.
    DesktopRuntime& operator=(DesktopRuntime&& other) noexcept;
    // Still holding its thread: sets the stop flag, joins, drops the result.
    ~DesktopRuntime();
};

// True for at least 32 bytes, each in 33..126.
bool runtime_token_acceptable(std::string_view token);

std::expected<DesktopRuntime, std::string> start_station_runtime(
    RuntimeStartOptions options, std::optional<Sender<DesktopEvent>> desktop_events);

// Sets the stop flag; returns at once.
void request_runtime_stop(DesktopRuntime& runtime);

// Waits for the runtime thread and gives its result: nothing, the accept
// loop's error, "Station runtime panicked" (the coordinator failed) or
// "Station coordinator panicked" (the runtime thread itself failed). Set the
// stop flag first. A runtime is joined at most once; a second join gives an
// error.
std::expected<void, std::string> join_station_runtime(DesktopRuntime& runtime);

// True when the thread handle is gone or the runtime thread has ended.
bool runtime_thread_finished(const DesktopRuntime& runtime);

// "127.0.0.1:PORT".
std::string runtime_local_address_text(const DesktopRuntime& runtime);

// ---- for tests ---------------------------------------------------------------

// How the start launches the runtime thread (the last step, after the
// coordinator already runs), so a test can make it fail.
using RuntimeThreadStarter =
    std::function<std::expected<std::thread, std::string>(std::function<void()> body)>;

std::expected<DesktopRuntime, std::string> start_station_runtime_with(
    RuntimeStartOptions options, std::optional<Sender<DesktopEvent>> desktop_events,
    const RuntimeThreadStarter& start_runtime_thread);

}  // namespace xrn
