// End to end through the test-support program: a real station process on a
// fresh profile, reached over loopback HTTP; a second process on the same
// profile refused by the lock; stops by SIGTERM and by closing standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "xrn-runtime/config/station_config.h"
#include "xrn-runtime/tests/support/e2e_support.h"

namespace xrn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program is taken from the build folder, and each test first checks that it is there and
// executable, so a missing build is reported as such.
const std::string kProgram = std::string(XRN_BINARY_DIR) + "/xrn-runtime/station_test_support";
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The support program with all three standard streams in the test's hands.
class Spawned {
public:
    bool start(const std::string& profile, const std::string& token) {
        int in[2], out[2], err[2];
        // Close-on-exec keeps the pipes' original descriptors out of the child; the copies made by
        // dup2 below stay open. Otherwise the child would hold a write end of its own standard
        // input and closing ours would never give it an end of file.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // `env` only points into these strings, so they have to stay alive and unchanged until
        // posix_spawn returns.
        std::vector<std::string> env_text = e2e::environment_with_token(token);
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::string arg0 = kProgram, arg1 = profile;
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        const int rc = posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The child's ends were closed just above, so reading its output meets the end of the
        // stream once the child has exited.
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
        // Leaves no process id behind for the destructor to signal.
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    ~Spawned() {
        close_stdin();
        // Only a positive id may be signalled: kill with -1 would reach every process this user
        // may signal. The wait after the kill collects the child, so no zombie remains.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) ::close(stdout_);
        if (stderr_ >= 0) ::close(stderr_);
    }

    // Everything the stream gave until its end or the deadline, or up to the
    // first line end when `one_line`.
    static std::string read(int fd, bool one_line, std::chrono::milliseconds deadline = 20s) {
        std::string text;
        const auto until = Clock::now() + deadline;
        // Reading stops once a line end has arrived, but the last chunk may hold more than that
        // line; the extra text is returned too and is gone from the pipe.
        while (!(one_line && text.find('\n') != std::string::npos)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the deadline check, which ends the
            // loop when the time is used up.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    std::uint16_t read_port() {
        const std::string line = read(stdout_, true);
        if (line.rfind("127.0.0.1:", 0) != 0) return 0;
        return static_cast<std::uint16_t>(std::stoi(line.substr(10)));
    }
    // Reads to the end of the stream, so while the program still runs this can take the full 20 s.
    std::string read_stderr() { return read(stderr_, false); }

    void close_stdin() {
        if (stdin_ >= 0) ::close(stdin_);
        // Makes a second call, such as the destructor's, harmless: the number may by then belong
        // to another open file.
        stdin_ = -1;
    }
    void terminate() { ::kill(pid_, SIGTERM); }

    // The exit status, or -1 when it did not end in time (then killed).
    int wait_exit(std::chrono::milliseconds deadline = 30s) {
        int status = 0;
        const auto until = Clock::now() + deadline;
        pid_t done = 0;
        // With WNOHANG waitpid gives 0 while the child still runs, so the loop can watch the
        // deadline.
        while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < until) {
            std::this_thread::sleep_for(20ms);
        }
        // The process id is kept here, so the destructor still kills and collects the child.
        if (done == 0) return -1;
        // The child has been collected and the system may reuse its id, so the destructor must not
        // signal it.
        pid_ = -1;
        // A death by signal also gives -1, so an expected 0 after SIGTERM shows that the program
        // handled the signal and ended by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
};

struct Profile {
    Profile() : folder(e2e::make_temp_folder("xrn-support")) {
        // Written before the program starts, so the station finds the update check already
        // switched off.
        e2e::write_text_file(folder + "/station.conf",
                             std::string(kStationConfigDefaultText) + "check_updates=false\n");
    }
    ~Profile() { e2e::remove_tree(folder); }
    std::string folder;
};

TEST(StationSupport, AnswersHealthTokenAndCommandsThenStopsOnSigterm) {
    ASSERT_EQ(::access(kProgram.c_str(), X_OK), 0) << "missing " << kProgram;
    Profile profile;
    Spawned station;
    ASSERT_TRUE(station.start(profile.folder, kToken));
    const std::uint16_t port = station.read_port();
    ASSERT_NE(port, 0) << station.read_stderr();

    auto health = e2e::api_request(port, "GET", "/healthz", "");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok\n");

    // The right token with one character added: a matching beginning is not enough.
    auto refused = e2e::api_request(port, "GET", "/api/state", kToken + "x");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->body, "Private Terminal host required");

    auto state = e2e::api_request(port, "GET", "/api/state", kToken);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_EQ(state->headers["content-type"], "application/json; charset=utf-8");
    EXPECT_TRUE(state->body.starts_with("{") && state->body.ends_with("}")) << state->body;

    // Through the command channel to the coordinator and back.
    auto unknown = e2e::api_request(port, "POST", "/api/no-such-command", kToken, "a=1");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
    EXPECT_EQ(unknown->headers["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(unknown->body, "{\"error\":\"Unknown command\"}");

    // A second station on the same profile, in another process, meets the lock.
    Spawned second;
    ASSERT_TRUE(second.start(profile.folder, kToken));
    EXPECT_EQ(second.wait_exit(), 1);
    // Read after the exit, so the stream has an end and the whole message is there.
    const std::string second_error = second.read_stderr();
    EXPECT_NE(second_error.find("Cannot lock configuration " + profile.folder + "/.station.lock"
                                " (another Station may be running): "),
              std::string::npos)
        << second_error;
    auto still = e2e::api_request(port, "GET", "/healthz", "");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status, 200);

    station.terminate();
    // An orderly stop gives 0; the signal's default action would have killed the program and given
    // -1.
    EXPECT_EQ(station.wait_exit(), 0) << station.read_stderr();
    EXPECT_FALSE(e2e::api_request(port, "GET", "/healthz", ""));

    // The lock went with the process: the profile starts again, and closing
    // standard input stops it.
    Spawned again;
    ASSERT_TRUE(again.start(profile.folder, kToken));
    ASSERT_NE(again.read_port(), 0) << again.read_stderr();
    again.close_stdin();
    EXPECT_EQ(again.wait_exit(), 0);
}

TEST(StationSupport, RefusesAShortToken) {
    ASSERT_EQ(::access(kProgram.c_str(), X_OK), 0) << "missing " << kProgram;
    Profile profile;
    Spawned station;
    ASSERT_TRUE(station.start(profile.folder, "short"));
    EXPECT_EQ(station.wait_exit(), 1);
    // The whole stream is compared, so the refusal must be the only thing printed there.
    EXPECT_EQ(station.read_stderr(), "STATION_TOKEN must be printable ASCII without spaces\n");
}

}  // namespace
}  // namespace xrn
