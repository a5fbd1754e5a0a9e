// The runtime start in its steps, the two thread bodies and the stop.
//
// Every resource the start opens is held by a local owner (listener,
// ProfileLock, the coordinator's thread), so any early return closes what
// was opened so far. Once the coordinator runs, a failure to start the
// runtime thread sets the stop flag and joins the coordinator before the
// error goes back: nothing keeps running, and the lock is released only after
// the station (and its files) are gone.
//
// Both thread bodies catch everything at their top; a thread that failed is
// reported by the thread that joins it ("Station runtime panicked" for the
// coordinator, "Station coordinator panicked" for the runtime thread).
#include "xrn-runtime/runtime/desktop_runtime.h"

#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "xrn-runtime/api/snapshot.h"
#include "xrn-runtime/base/atomic_file.h"
#include "xrn-runtime/base/file_read.h"
#include "xrn-runtime/config/station_config.h"
#include "xrn-runtime/config/web_config.h"
#include "xrn-runtime/http/http_socket.h"
#include "xrn-runtime/http/request_checks.h"
#include "xrn-runtime/runtime/coordinator.h"
#include "xrn-runtime/runtime/profile_lock.h"
#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_notify.h"
#include "xrn-runtime/stores/operator_account.h"

namespace xrn {

struct RuntimeThreadOutcome {
    std::atomic<bool> finished{false};
    bool panicked = false;                // read only after the join
    std::optional<std::string> error;     // the runtime thread's own result
};

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStartedTitle = "Uruchomienie aplikacji";
constexpr std::string_view kStartedText = "XRN Terminal jest gotowy do pracy";

// What the runtime thread holds, shared with its (copyable) body.
struct RuntimeThreadState {
    std::shared_ptr<const HttpServerContext> context;
    std::unique_ptr<HttpListener> listener;
    ProfileLock lock;
    std::thread coordinator;
    std::shared_ptr<std::atomic<bool>> coordinator_panicked;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<RuntimeThreadOutcome> outcome;
};

void join_quietly(std::thread& thread) {
    try {
        if (thread.joinable()) thread.join();
    } catch (...) {
    }
}

void run_runtime_thread(RuntimeThreadState& state) noexcept {
    RuntimeThreadOutcome& outcome = *state.outcome;
    try {
        auto served = http_accept_loop(state.context, std::move(state.listener));
        state.stop->store(true);
        state.coordinator.join();
        if (state.coordinator_panicked->load()) {
            outcome.error = std::string(kRuntimePanicked);
        } else if (!served) {
            outcome.error = served.error();
        }
    } catch (...) {
        outcome.panicked = true;
        state.stop->store(true);
        join_quietly(state.coordinator);
    }
    // Only now: the station, its TNC connections and its files are gone.
    state.lock.release();
    state.context.reset();
    outcome.finished.store(true);
}

void run_coordinator_thread(StationCoordinator& coordinator, std::atomic<bool>& panicked) noexcept {
    try {
        coordinator_run(coordinator);
    } catch (...) {
        panicked.store(true);
        try {
            coordinator.station.reset();
        } catch (...) {
        }
        // The HTTP side ends too, so the failure reaches the desktop shell.
        coordinator.stop->store(true);
    }
}

std::expected<std::thread, std::string> start_thread(std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::string parent_folder(const std::string& path) { return fs::path(path).parent_path().string(); }

std::expected<void, std::string> create_folders(const std::string& folder) {
    if (folder.empty()) return {};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
}

}  // namespace

DesktopRuntime::DesktopRuntime(DesktopRuntime&& other) noexcept
    : local_addr(other.local_addr),
      stop(std::move(other.stop)),
      thread(std::move(other.thread)),
      outcome(std::move(other.outcome)) {
    other.thread.reset();
}

DesktopRuntime& DesktopRuntime::operator=(DesktopRuntime&& other) noexcept {
    if (this != &other) {
        if (thread) {
            request_runtime_stop(*this);
            (void)join_station_runtime(*this);
        }
        local_addr = other.local_addr;
        stop = std::move(other.stop);
        thread = std::move(other.thread);
        other.thread.reset();
        outcome = std::move(other.outcome);
    }
    return *this;
}

DesktopRuntime::~DesktopRuntime() {
    if (!thread) return;
    request_runtime_stop(*this);
    (void)join_station_runtime(*this);
}

bool runtime_token_acceptable(std::string_view token) {
    if (token.size() < kRuntimeMinTokenBytes) return false;
    for (unsigned char c : token) {
        if (c < 33 || c > 126) return false;
    }
    return true;
}

std::expected<DesktopRuntime, std::string> start_station_runtime(
    RuntimeStartOptions options, std::optional<Sender<DesktopEvent>> desktop_events) {
    return start_station_runtime_with(std::move(options), std::move(desktop_events), start_thread);
}

std::expected<DesktopRuntime, std::string> start_station_runtime_with(
    RuntimeStartOptions options, std::optional<Sender<DesktopEvent>> desktop_events,
    const RuntimeThreadStarter& start_runtime_thread) {
    // 1-3: web.conf, created when missing.
    if (auto made = create_folders(parent_folder(options.web_config_path)); !made) return std::unexpected(made.error());
    auto web = parse_web_config(options.web_config_path);
    if (!web) return std::unexpected(web.error());
    if (!fsio::path_exists(options.web_config_path)) {
        if (auto saved = save_file_atomically(options.web_config_path, format_web_config(*web)); !saved) {
            return std::unexpected("Cannot create " + options.web_config_path + ": " + saved.error());
        }
    }

    // 4: the token.
    const std::string token = options.api_token.value_or(std::string());
    if (!runtime_token_acceptable(token)) return std::unexpected(std::string(kRuntimeTokenRefused));

    // 5: the listener.
    auto listener = http_bind_loopback_listener();
    if (!listener) return std::unexpected("HTTP bind: " + listener.error());
    const SocketAddress local_addr = (*listener)->local_address();

    // 6-8: the configuration folder and its lock.
    fs::path config_path(options.config_path);
    if (config_path.is_relative()) {
        std::error_code ec;
        const fs::path here = fs::current_path(ec);
        if (ec) return std::unexpected(ec.message());
        config_path = here / config_path;
    }
    const std::string config_file = config_path.string();
    const std::string config_folder = config_path.parent_path().string();
    if (auto made = create_folders(config_folder); !made) return std::unexpected(made.error());
    const std::string lock_path = (config_path.parent_path() / kProfileLockFileName).string();
    auto lock = profile_lock_take(lock_path);
    if (!lock) {
        return std::unexpected("Cannot lock configuration " + lock_path +
                               " (another Station may be running): " + lock.error());
    }

    // 9: the commented default configuration.
    if (!fsio::path_exists(config_file)) {
        if (auto saved = save_file_atomically(config_file, kStationConfigDefaultText); !saved) {
            return std::unexpected(saved.error());
        }
    }

    // 10-11: the station's web settings and the explicit auth_enabled line.
    const std::string station_web_path = options.web_config_given
                                             ? options.web_config_path
                                             : (config_path.parent_path() / "web.conf").string();
    const std::string account_path = (fs::path(station_web_path).parent_path() / "operator.account").string();
    if (!web->auth_enabled_set) {
        web->auth_enabled = false;
        if (auto saved = save_file_atomically(options.web_config_path, format_web_config(*web)); !saved) {
            return std::unexpected("Cannot migrate " + options.web_config_path + ": " + saved.error());
        }
    }

    // 12-14: the account and the station.
    auto account = load_operator_account(account_path);
    if (!account) return std::unexpected(account.error());
    auto auth = std::make_shared<OperatorAuth>(std::move(*account));
    StationEnvironment environment;
    environment.update_feed = options.update_feed;
    auto built = station_build(config_file, station_web_path, std::move(environment));
    if (!built) return std::unexpected(built.error());
    std::unique_ptr<Station> station = std::move(*built);
    const fs::path yapp_folder = station->yapp_folder;

    // 15-19: the shared state and the first notification.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto snapshot = std::make_shared<SharedSnapshot>();
    snapshot_publish(*snapshot, render_snapshot(*station));
    snapshot_publish_language(*snapshot, station->config.language);
    auto [command_sender, command_receiver] = make_channel<StationRequest>(kCommandChannelCapacity);
    station_take_over_state(*station, std::move(desktop_events));
    station_notify_with_body(*station, NotificationKind::application_started, std::string(kStartedTitle),
                             std::string(kStartedText));

    auto context = std::make_shared<HttpServerContext>();
    context->api_token = token;
    context->web_config_path = options.web_config_path;
    context->yapp_folder = yapp_folder;
    context->listener_address = local_addr;
    context->auth_enabled_at_start = web->auth_enabled;
    context->stop = stop;
    context->assets = options.static_assets;
    context->handler = make_request_handler(RequestRoutes{snapshot, std::move(command_sender), auth});

    // 20: the coordinator.
    auto coordinator = std::make_shared<StationCoordinator>(
        coordinator_new(std::move(station), std::move(command_receiver), stop, snapshot));
    auto coordinator_panicked = std::make_shared<std::atomic<bool>>(false);
    auto coordinator_thread = start_thread([coordinator, coordinator_panicked] {
        run_coordinator_thread(*coordinator, *coordinator_panicked);
    });
    if (!coordinator_thread) return std::unexpected("Coordinator thread: " + coordinator_thread.error());
    coordinator.reset();  // the thread owns it from here on

    // 21: the runtime thread.
    auto outcome = std::make_shared<RuntimeThreadOutcome>();
    auto state = std::make_shared<RuntimeThreadState>();
    state->context = std::move(context);
    state->listener = std::move(*listener);
    state->lock = std::move(*lock);
    state->coordinator = std::move(*coordinator_thread);
    state->coordinator_panicked = coordinator_panicked;
    state->stop = stop;
    state->outcome = outcome;
    auto runtime_thread = start_runtime_thread([state] { run_runtime_thread(*state); });
    if (!runtime_thread) {
        stop->store(true);
        join_quietly(state->coordinator);
        return std::unexpected("Runtime thread: " + runtime_thread.error());
    }

    DesktopRuntime runtime;
    runtime.local_addr = local_addr;
    runtime.stop = std::move(stop);
    runtime.thread = std::move(*runtime_thread);
    runtime.outcome = std::move(outcome);
    return runtime;
}

void request_runtime_stop(DesktopRuntime& runtime) {
    if (runtime.stop) runtime.stop->store(true);
}

std::expected<void, std::string> join_station_runtime(DesktopRuntime& runtime) {
    if (!runtime.thread) return std::unexpected("Station runtime already joined");
    std::thread thread = std::move(*runtime.thread);
    runtime.thread.reset();
    if (thread.joinable()) thread.join();
    const RuntimeThreadOutcome& outcome = *runtime.outcome;
    if (outcome.panicked) return std::unexpected(std::string(kCoordinatorPanicked));
    if (outcome.error) return std::unexpected(*outcome.error);
    return {};
}

bool runtime_thread_finished(const DesktopRuntime& runtime) {
    if (!runtime.thread || !runtime.outcome) return true;
    return runtime.outcome->finished.load();
}

std::string runtime_local_address_text(const DesktopRuntime& runtime) {
    return socket_address_text(runtime.local_addr);
}

}  // namespace xrn
