// station_test_support: runs the station runtime on a profile folder for the
// end-to-end tests and the benchmarks, without the desktop shell.
//
//   STATION_TOKEN=<token> station_test_support PROFILE_FOLDER
//
// station.conf and web.conf lie in the folder (created when missing). Once
// the runtime runs, the listener's address "127.0.0.1:PORT" is printed on
// one line to standard output. The runtime stops cleanly on SIGTERM or
// SIGINT, or when standard input closes (so a test that dies takes the
// station with it); the exit status is 0 after a clean stop, 1 when the
// start or the runtime failed (the error on standard error).
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xrn-runtime/runtime/desktop_runtime.h"

#if defined(XRN_HAVE_WEB_ASSETS)
#include "web/web_assets.h"
#endif

namespace {

std::span<const xrn::StaticAsset> web_assets() {
#if defined(XRN_HAVE_WEB_ASSETS)
    return xrn::web_static_assets();
#else
    // Without the web UI library only the API is served.
    return {};
#endif
}

// Waits until a stop signal, the end of standard input, or the runtime
// thread ending by itself.
void wait_for_stop(int signal_fd, const xrn::DesktopRuntime& runtime) {
    bool stdin_open = true;
    for (;;) {
        pollfd fds[2] = {{signal_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int n = ::poll(fds, stdin_open ? 2 : 1, 100);
        if (xrn::runtime_thread_finished(runtime)) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) return;
        if (stdin_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0) return;  // closed: the parent is gone
            if (got < 0 && errno != EINTR && errno != EAGAIN) stdin_open = false;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: station_test_support PROFILE_FOLDER\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so only the signalfd sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    const int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (signal_fd < 0) {
        std::perror("signalfd");
        return 1;
    }

    const std::string folder = argv[1];
    xrn::RuntimeStartOptions options;
    options.config_path = folder + "/station.conf";
    options.web_config_path = folder + "/web.conf";
    if (const char* token = std::getenv("STATION_TOKEN")) options.api_token = token;
    options.web_config_given = true;
    options.static_assets = web_assets();
    options.update_feed = xrn::UpdateFeed{};  // a test station never asks the release feed

    auto runtime = xrn::start_station_runtime(std::move(options), std::nullopt);
    if (!runtime) {
        std::fprintf(stderr, "%s\n", runtime.error().c_str());
        return 1;
    }
    std::printf("%s\n", xrn::runtime_local_address_text(*runtime).c_str());
    std::fflush(stdout);

    wait_for_stop(signal_fd, *runtime);
    xrn::request_runtime_stop(*runtime);
    auto joined = xrn::join_station_runtime(*runtime);
    ::close(signal_fd);
    if (!joined) {
        std::fprintf(stderr, "%s\n", joined.error().c_str());
        return 1;
    }
    return 0;
}
