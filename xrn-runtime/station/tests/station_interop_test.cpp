// Interop: direwolf as a real serial TNC. The station opens direwolf's KISS
// pseudo-terminal (`direwolf -p`) like any serial port and sends a UI frame;
// direwolf modulates it into an ALSA "file" device that feeds a FIFO, and a
// second direwolf demodulates that audio from its standard input and prints
// the frame. Skips only when direwolf is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_rx.h"
#include "xrn-runtime/station/station_session_events.h"
#include "xrn-runtime/tests/station_test_util.h"

extern char** environ;

namespace xrn {
namespace {

using namespace station_test;
using namespace std::chrono_literals;

std::string find_direwolf() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/direwolf";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child process started with its standard streams on files; killed and
// reaped by its own id when the test ends.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// `in` is the descriptor for the child's standard input: the FIFOs are
// opened by the test itself (read and write, which never blocks), so no
// start waits for the other program to open its end.
pid_t spawn(const std::vector<std::string>& args, int in, const std::string& out,
            const std::vector<std::string>& extra_env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).starts_with("HOME=")) continue;
        env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

template <class Condition>
bool wait_for(Condition condition, std::chrono::seconds limit, const std::function<void()>& step = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (step) step();
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(StationInterop, UiFrameSentThroughDirewolfIsHeardByASecondDirewolf) {
    const std::string direwolf = find_direwolf();
    if (direwolf.empty()) GTEST_SKIP() << "direwolf is not installed";

    TempDir dir;
    const std::string fifo = dir.file("audio.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    dir.write(".asoundrc", "pcm.xrnfile {\n type file\n slave.pcm \"null\"\n file \"" + fifo +
                               "\"\n format \"raw\"\n}\n");
    dir.write("tx.conf", "ADEVICE stdin xrnfile\nARATE 44100\nCHANNEL 0\nMYCALL SP5ABC\nMODEM 1200\nAGWPORT 0\nKISSPORT 0\n");
    dir.write("rx.conf", "ADEVICE stdin null\nARATE 44100\nCHANNEL 0\nMYCALL SP5XYZ\nMODEM 1200\nAGWPORT 0\nKISSPORT 0\n");
    // The transmitter's own audio input: a FIFO that stays silent.
    const std::string silence = dir.file("silence.fifo");
    ASSERT_EQ(mkfifo(silence.c_str(), 0600), 0);
    const int silence_end = open(silence.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(silence_end, 0);
    const int audio_end = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(audio_end, 0);

    Child transmitter;
    transmitter.pid = spawn({direwolf, "-c", dir.file("tx.conf"), "-p", "-t", "0"}, silence_end, dir.file("tx.out"),
                            {"HOME=" + dir.path});
    ASSERT_GT(transmitter.pid, 0);
    Child receiver;
    receiver.pid = spawn({direwolf, "-c", dir.file("rx.conf"), "-t", "0", "-n", "1", "-r", "44100", "-b", "16", "-"},
                         audio_end, dir.file("rx.out"), {"HOME=" + dir.path});
    ASSERT_GT(receiver.pid, 0);

    // Our own pseudo-terminal, from direwolf's output (the /tmp/kisstnc link
    // is shared by every direwolf -p on the machine).
    std::string pty;
    ASSERT_TRUE(wait_for(
        [&] {
            const std::string out = read_all(dir.file("tx.out"));
            const std::string marker = "Virtual KISS TNC is available on ";
            const auto at = out.find(marker);
            if (at == std::string::npos) return false;
            const auto end = out.find('\n', at);
            if (end == std::string::npos) return false;
            pty = out.substr(at + marker.size(), end - at - marker.size());
            return true;
        },
        20s))
        << read_all(dir.file("tx.out"));

    auto station = build(dir, "callsign=SP5ABC\ninterface_dw=serial:" + pty + "@9600,0\n");
    ASSERT_TRUE(station);
    ASSERT_TRUE(wait_for([&] { return station->interfaces[0].connection.has_value(); }, 20s,
                         [&] { station_on_tnc_rx(*station); }))
        << station->interfaces[0].last_error;

    const std::string text = "corvanth interop";
    auto sent = link_send_broadcast(station->terminal_sessions, 0, call("CQ"), {},
                                    std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                    now_ms(*station));
    ASSERT_TRUE(sent) << sent.error();
    station_on_session_event(*station, std::move(*sent), 0, SessionSide::Terminal);
    EXPECT_EQ(station->tx_frames, 1u);

    EXPECT_TRUE(wait_for([&] { return read_all(dir.file("rx.out")).find("SP5ABC>CQ:" + text) != std::string::npos; },
                         30s, [&] { station_on_tnc_rx(*station); }))
        << "receiver:\n" << read_all(dir.file("rx.out")) << "\ntransmitter:\n" << read_all(dir.file("tx.out"));
    close(silence_end);
    close(audio_end);
}

}  // namespace
}  // namespace xrn
