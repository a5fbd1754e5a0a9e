// Test-side handle on direwolf_pair.py: two direwolf TNCs joined back to
// back (what A transmits B hears, and the other way round), for tests that
// need an independent AX.25 station to talk to.
//
// direwolf_pair_start runs the script under /usr/bin/python3 with a fresh
// folder of its own and reads the ports of the READY line. The script stays
// up as long as the pipe on its standard input is open: destroying the
// handle closes it and waits for the script to end both TNCs, and a test
// that dies closes it as well. A typical test points the code under test at
// KISS over TCP on instance A (127.0.0.1:a_kiss) and answers with direwolf's
// own connected mode on instance B through AGW (agw_client.h, b_agw).
//
// Header only, POSIX, for test programs of any module; one thread uses a
// handle.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace xrn::interop {

inline constexpr const char* kInteropPython = "/usr/bin/python3";

struct DirewolfPairOptions {
    std::string call_a = "N0DWA";
    std::string call_b = "N0DWB";
    int modem = 9600;                    // 1200 (AFSK) or 9600 (G3RUH)
    std::vector<std::string> config_a;   // extra direwolf.conf lines for A
    std::vector<std::string> config_b;   // ... and for B (FRACK, MAXFRAME, ...)
    std::string debug;                   // direwolf -d letters, e.g. "o"
    bool paced = false;                  // audio in real time: the receiver hears the whole air time
    double noise = 0;                    // hits a second of audio, each spoiling the frame it falls into
    int seed = -1;                       // of the hits; -1 = random
};

struct DirewolfPairInfo {
    std::uint16_t a_kiss = 0;
    std::uint16_t a_agw = 0;
    std::uint16_t b_kiss = 0;
    std::uint16_t b_agw = 0;
    std::string a_call;
    std::string b_call;
    std::string workdir;
};

namespace detail {

inline bool executable_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

inline std::string script_path() {
#ifdef XRN_SOURCE_DIR
    return std::string(XRN_SOURCE_DIR) + "/tests/interop/direwolf_pair.py";
#else
    return "tests/interop/direwolf_pair.py";
#endif
}

inline std::string field(const std::string& line, const std::string& key) {
    std::string needle = " " + key + "=";
    auto at = line.find(needle);
    if (at == std::string::npos) return {};
    at += needle.size();
    auto end = line.find(' ', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The last `lines` lines, each cut to 160 characters: direwolf prints the
// whole information field of every frame it hears.
inline std::string tail_lines(const std::string& text, std::size_t lines) {
    std::vector<std::string> all;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line.size() > 160) line = line.substr(0, 157) + "...";
        all.push_back(line);
    }
    std::string out;
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
        out += all[i] + "\n";
    return out;
}

}  // namespace detail

// Why interop tests cannot run here, or empty when they can.
inline std::string direwolf_missing_reason() {
    if (!detail::executable_on_path("direwolf"))
        return "direwolf is not installed (Debian package direwolf)";
    if (::access(kInteropPython, X_OK) != 0) return "/usr/bin/python3 is missing";
    if (::access(detail::script_path().c_str(), R_OK) != 0)
        return "the harness " + detail::script_path() + " is missing";
    return {};
}

struct DirewolfPair {
    DirewolfPairInfo info;
    pid_t pid = -1;
    int stdin_fd = -1;   // our end of the script's standard input
    int stdout_fd = -1;  // our end of the script's standard output
    bool keep_workdir = false;

    DirewolfPair() = default;
    DirewolfPair(const DirewolfPair&) = delete;
    DirewolfPair& operator=(const DirewolfPair&) = delete;
    ~DirewolfPair() { stop(); }

    // Ends both TNCs (closing the pipe is the script's signal) and removes
    // the folder, unless XRN_INTEROP_KEEP is set in the environment.
    void stop() {
        if (stdin_fd >= 0) ::close(stdin_fd);
        stdin_fd = -1;
        if (pid > 0) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int status = 0;
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    // Its TNCs die with it (parent-death signal).
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            pid = -1;
        }
        if (stdout_fd >= 0) ::close(stdout_fd);
        stdout_fd = -1;
        if (!info.workdir.empty() && !keep_workdir && !std::getenv("XRN_INTEROP_KEEP")) {
            std::error_code ec;
            std::filesystem::remove_all(info.workdir, ec);
        }
        info.workdir.clear();
    }

    // Instance 'a' or 'b''s direwolf log so far: what it heard and sent
    // ("[0.4] N0XRN>N0PEER:(SABM cmd, p=1)", "[0L] ..."), its link states
    // ("Stream 0: Connected to N0XRN.  (v2.0)") and the -d output.
    std::string log_text(char instance) const {
        if (info.workdir.empty()) return {};
        std::ifstream f(info.workdir + "/" + instance + "/direwolf.log", std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // Its last lines, for failure reports.
    std::string log_tail(char instance, std::size_t lines = 40) const {
        return detail::tail_lines(log_text(instance), lines);
    }
};

// Starts a pair and waits (at most 30 s) for its READY line.
inline std::expected<std::unique_ptr<DirewolfPair>, std::string> direwolf_pair_start(
    const DirewolfPairOptions& options = {}) {
    if (auto why = direwolf_missing_reason(); !why.empty()) return std::unexpected(why);

    auto pair = std::make_unique<DirewolfPair>();
    std::string base = std::filesystem::temp_directory_path().string() + "/xrn-direwolf-XXXXXX";
    std::vector<char> tmpl(base.begin(), base.end());
    tmpl.push_back('\0');
    if (!::mkdtemp(tmpl.data())) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
    pair->info.workdir = tmpl.data();

    std::vector<std::string> args = {kInteropPython, detail::script_path(),
                                     "--workdir", pair->info.workdir,
                                     "--modem", std::to_string(options.modem),
                                     "--call-a", options.call_a, "--call-b", options.call_b};
    for (const auto& line : options.config_a) args.insert(args.end(), {"--config-a", line});
    for (const auto& line : options.config_b) args.insert(args.end(), {"--config-b", line});
    if (!options.debug.empty()) args.insert(args.end(), {"--debug", options.debug});
    if (options.paced) args.push_back("--paced");
    if (options.noise > 0) args.insert(args.end(), {"--noise", std::to_string(options.noise)});
    if (options.seed >= 0) args.insert(args.end(), {"--seed", std::to_string(options.seed)});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, kInteropPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return std::unexpected(std::string("posix_spawn: ") + std::strerror(rc));
    }
    pair->pid = pid;
    pair->stdin_fd = in[1];
    pair->stdout_fd = out[0];

    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::unexpected("the direwolf pair did not report READY within 30 s");
        pollfd p{pair->stdout_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(pair->stdout_fd, buf, sizeof buf);
        if (n <= 0) return std::unexpected("the direwolf pair ended before READY: " + line);
        line.append(buf, static_cast<std::size_t>(n));
    }
    line = line.substr(0, line.find('\n'));
    if (line.rfind("READY ", 0) != 0) return std::unexpected("the direwolf pair failed: " + line);
    auto port = [&](const char* key) {
        return static_cast<std::uint16_t>(std::atoi(detail::field(line, key).c_str()));
    };
    pair->info.a_kiss = port("a_kiss");
    pair->info.a_agw = port("a_agw");
    pair->info.b_kiss = port("b_kiss");
    pair->info.b_agw = port("b_agw");
    pair->info.a_call = detail::field(line, "a_call");
    pair->info.b_call = detail::field(line, "b_call");
    if (!pair->info.a_kiss || !pair->info.a_agw || !pair->info.b_kiss || !pair->info.b_agw)
        return std::unexpected("unreadable READY line: " + line);
    return pair;
}

}  // namespace xrn::interop
