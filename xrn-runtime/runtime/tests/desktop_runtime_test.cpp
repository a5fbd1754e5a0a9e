// The runtime start and stop in one process: the token rule, the files a
// first start writes, the one-time auth_enabled rewrite, the profile lock
// (a second start refused, released after the join), a relative
// configuration path, a start that fails after its coordinator ran, and a
// dropped runtime that stops itself.
#include "xrn-runtime/runtime/desktop_runtime.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "xrn-runtime/config/station_config.h"
#include "xrn-runtime/config/web_config.h"

namespace xrn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Meets the token rule: 64 bytes, at least 32, each of them 'f' (102), within 33..126.
const std::string kToken(64, 'f');

// mkdtemp replaces the X's in the string's own buffer, so `pattern` names the created folder
// afterwards. Each call gives a new one, so tests share no lock or settings.
fs::path make_temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "xrn-runtime-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return fs::path(pattern);
}

// A file that cannot be opened reads as empty text, so a comparison with expected contents also
// fails when the file is missing.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives 0 when the file cannot be examined. A file replaced by a new one normally shows another
// number, while one written in place keeps its number; the tests therefore compare the text as
// well.
ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// One GET over loopback; the whole answer, or "" when nobody listens.
std::string http_get(const SocketAddress& address, const std::string& path, const std::string& token = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(address.port);
    // Only the port is taken from `address`; the connection goes to the loopback address in any
    // case.
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        // A receive that stays silent for 20 s fails and ends the loop below, so a stalled server
        // gives a short answer instead of hanging the test.
        timeval tv{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + socket_address_text(address) + "\r\n";
        if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
        // The empty line ends the headers; the server would wait for more without it.
        request += "\r\n";
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        // Received until the server closes the connection or the receive limit runs out, since one
        // recv may return just a part of the answer.
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// A profile folder; `quiet` writes a station.conf that checks for no update,
// so a test that needs no first-start files never reaches the network.
struct Profile {
    explicit Profile(bool quiet = false) : folder(make_temp_folder()) {
        if (quiet) std::ofstream(folder / "station.conf") << kStationConfigDefaultText << "check_updates=false\n";
    }
    // The error code keeps a failed removal from throwing out of the destructor. A runtime
    // declared after its Profile is destroyed before it, so the station has stopped by the time
    // its folder goes.
    ~Profile() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // The token stays optional so that a test can pass an absent one, which differs from an empty
    // string here although both are refused.
    RuntimeStartOptions options(std::optional<std::string> token = kToken) const {
        RuntimeStartOptions o;
        o.config_path = (folder / "station.conf").string();
        o.web_config_path = (folder / "web.conf").string();
        o.api_token = std::move(token);
        o.web_config_given = true;
        return o;
    }
    fs::path folder;
};

// The flag has to be set before the join, which would otherwise wait for a thread that nobody has
// told to stop.
void stop_and_join(DesktopRuntime& runtime) {
    request_runtime_stop(runtime);
    auto joined = join_station_runtime(runtime);
    EXPECT_TRUE(joined.has_value()) << joined.error();
}

TEST(DesktopRuntime, TokenMustBe32PrintableAsciiBytes) {
    struct Case {
        const char* name;
        std::optional<std::string> token;
        bool accepted;
    };
    // Each refused text breaks one rule only. The two bytes after 30 x's make exactly 32, so that
    // case fails for its characters, not its length. In the accepted "!~" case the two symbols are
    // 33 and 126, the ends of the allowed range.
    const std::vector<Case> cases = {
        {"31 printable", std::string(31, 'x'), false},
        {"32 with a blank", std::string(16, 'x') + " " + std::string(15, 'x'), false},
        {"32 with a tab", std::string(31, 'x') + "\t", false},
        {"32 with DEL", std::string(31, 'x') + "\x7f", false},
        {"32 beyond ASCII", std::string(30, 'x') + "\xc3\xa9", false},
        {"absent", std::nullopt, false},
        {"empty", std::string(), false},
        {"32 printable with symbols", "!~" + std::string(30, 'Z'), true},
        {"64 hex digits", kToken, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only accepted tokens get a ready station.conf. A refused start must begin with an empty
        // folder, or the check below that no station.conf exists would prove nothing.
        Profile profile(c.accepted);
        auto runtime = start_station_runtime(profile.options(c.token), std::nullopt);
        // An ASSERT, because the branches below read the value or the error according to
        // `accepted`, and reading the wrong one is undefined.
        ASSERT_EQ(runtime.has_value(), c.accepted);
        if (c.accepted) {
            stop_and_join(*runtime);
        } else {
            EXPECT_EQ(runtime.error(), kRuntimeTokenRefused);
            // Refused before the listener and the lock.
            EXPECT_FALSE(fs::exists(profile.folder / ".station.lock"));
            EXPECT_FALSE(fs::exists(profile.folder / "station.conf"));
        }
    }
}

TEST(DesktopRuntime, FirstStartWritesBothFilesServesAndAnnouncesItself) {
    Profile profile;
    auto [events, desktop] = make_channel<DesktopEvent>(kDesktopEventCapacity);
    auto runtime = start_station_runtime(profile.options(), std::move(events));
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    // No waiting is needed: the start raises the event before it returns, so it is already in the
    // channel.
    auto event = desktop.try_recv();
    ASSERT_TRUE(event.has_value());
    // get_if gives null when the event is of another kind, which the next check turns into a test
    // failure.
    const auto* started = std::get_if<DesktopNotificationEvent>(&*event);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->entry.kind, NotificationKind::application_started);
    EXPECT_EQ(started->entry.title, "Uruchomienie aplikacji");
    EXPECT_EQ(started->entry.body, "XRN Terminal jest gotowy do pracy");

    EXPECT_EQ(read_text(profile.folder / "station.conf"), kStationConfigDefaultText);
    const std::string web = read_text(profile.folder / "web.conf");
    EXPECT_EQ(web, format_web_config(web_config_default()));
    // The line ends on both sides make this match a whole line, not the tail of a longer key or a
    // longer value.
    EXPECT_NE(web.find("\nauth_enabled=false\n"), std::string::npos) << web;
    EXPECT_TRUE(fs::exists(profile.folder / "operator.account"));
    EXPECT_TRUE(fs::exists(profile.folder / ".station.lock"));

    const std::string address = runtime_local_address_text(*runtime);
    EXPECT_TRUE(address.starts_with("127.0.0.1:")) << address;
    EXPECT_NE(runtime->local_addr.port, 0);
    // The health answer needs no token, unlike the state request below. The blank line in the
    // expected ending shows that the body is exactly "ok" and a line end.
    EXPECT_TRUE(http_get(runtime->local_addr, "/healthz").ends_with("\r\n\r\nok\n"));
    const std::string state = http_get(runtime->local_addr, "/api/state", kToken);
    EXPECT_TRUE(state.starts_with("HTTP/1.1 200 OK\r\n")) << state;

    EXPECT_FALSE(runtime_thread_finished(*runtime));
    stop_and_join(*runtime);
    EXPECT_TRUE(runtime_thread_finished(*runtime));
    // After the join the listener is closed, so the connection is refused and the helper gives an
    // empty answer.
    EXPECT_EQ(http_get(runtime->local_addr, "/healthz"), "");
    EXPECT_FALSE(join_station_runtime(*runtime).has_value());  // joined once only
}

TEST(DesktopRuntime, AuthEnabledLineIsWrittenOnceAndAnExplicitOneIsKept) {
    Profile profile(true);
    { std::ofstream(profile.folder / "web.conf") << "presence_mode=dnd\n"; }
    {
        auto runtime = start_station_runtime(profile.options(), std::nullopt);
        ASSERT_TRUE(runtime.has_value()) << runtime.error();
        stop_and_join(*runtime);
    }
    // The rewrite saves the whole formatted settings, not one added line, and has to carry over
    // the value that the short file did set.
    WebConfig expected = web_config_default();
    expected.presence_mode = "dnd";
    const std::string migrated = read_text(profile.folder / "web.conf");
    EXPECT_EQ(migrated, format_web_config(expected));
    // Taken after the first run has done its rewrite, so any change from here on belongs to the
    // second run.
    const ino_t after_first = inode_of(profile.folder / "web.conf");
    {
        auto runtime = start_station_runtime(profile.options(), std::nullopt);
        ASSERT_TRUE(runtime.has_value()) << runtime.error();
        stop_and_join(*runtime);
    }
    EXPECT_EQ(inode_of(profile.folder / "web.conf"), after_first);  // not saved again
    EXPECT_EQ(read_text(profile.folder / "web.conf"), migrated);

    Profile enabled(true);
    // An explicit true must survive as well: the start adds a missing line but does not reset one
    // that is there.
    const std::string text = "auth_enabled=true\n";
    { std::ofstream(enabled.folder / "web.conf") << text; }
    const ino_t before = inode_of(enabled.folder / "web.conf");
    auto runtime = start_station_runtime(enabled.options(), std::nullopt);
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    stop_and_join(*runtime);
    EXPECT_EQ(read_text(enabled.folder / "web.conf"), text);
    EXPECT_EQ(inode_of(enabled.folder / "web.conf"), before);
}

TEST(DesktopRuntime, SecondStartOnTheProfileMeetsTheLockUntilTheJoin) {
    Profile profile(true);
    auto first = start_station_runtime(profile.options(), std::nullopt);
    ASSERT_TRUE(first.has_value()) << first.error();

    // Both starts run in this process. The refusal works because flock belongs to the open file,
    // so a second open of the same path conflicts even with its own process.
    auto second = start_station_runtime(profile.options(), std::nullopt);
    ASSERT_FALSE(second.has_value());
    const std::string prefix = "Cannot lock configuration " + (profile.folder / ".station.lock").string() +
                               " (another Station may be running): ";
    EXPECT_TRUE(second.error().starts_with(prefix)) << second.error();
    // Only the presence of the system's error text is checked, since its wording depends on the
    // platform.
    EXPECT_GT(second.error().size(), prefix.size());
    // The first one is untouched.
    EXPECT_TRUE(http_get(first->local_addr, "/healthz").ends_with("ok\n"));
    EXPECT_FALSE(runtime_thread_finished(*first));

    // The lock is released by the runtime thread as it ends, so once the join has returned the
    // next start cannot meet the old lock.
    stop_and_join(*first);
    auto again = start_station_runtime(profile.options(), std::nullopt);
    ASSERT_TRUE(again.has_value()) << again.error();
    stop_and_join(*again);
}

TEST(DesktopRuntime, RelativeConfigPathIsTakenAgainstTheCurrentFolder) {
    Profile profile;
    const fs::path before = fs::current_path();
    fs::current_path(profile.folder);
    RuntimeStartOptions options;
    // Neither folder exists yet, so the start also has to create the path down to the profile.
    options.config_path = "nested/profile/station.conf";
    options.web_config_path = "nested/profile/web.conf";
    options.api_token = kToken;
    options.web_config_given = true;
    auto runtime = start_station_runtime(options, std::nullopt);
    // The current folder belongs to the whole process. It is put back before the first ASSERT,
    // which could leave the test early and let later tests run in a removed folder.
    fs::current_path(before);
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    const fs::path folder = profile.folder / "nested/profile";
    EXPECT_TRUE(fs::exists(folder / ".station.lock"));
    EXPECT_EQ(read_text(folder / "station.conf"), kStationConfigDefaultText);
    EXPECT_TRUE(fs::exists(folder / "web.conf"));
    stop_and_join(*runtime);
}

TEST(DesktopRuntime, StartThatFailsAfterTheCoordinatorRanLeavesNothingRunning) {
    Profile profile(true);
    // Stands in for the last step of the start and never calls the body it is given, so the
    // coordinator is running but no runtime thread exists to stop it.
    const RuntimeThreadStarter refuse = [](std::function<void()>) -> std::expected<std::thread, std::string> {
        return std::unexpected("Resource temporarily unavailable");
    };
    auto failed = start_station_runtime_with(profile.options(), std::nullopt, refuse);
    ASSERT_FALSE(failed.has_value());
    // The start puts "Runtime thread: " in front of the starter's own text.
    EXPECT_EQ(failed.error(), "Runtime thread: Resource temporarily unavailable");
    // The coordinator was stopped and joined, and the lock released.
    auto again = start_station_runtime(profile.options(), std::nullopt);
    // Success on the same profile is the proof: a lock left behind by the failed start would have
    // refused this one.
    ASSERT_TRUE(again.has_value()) << again.error();
    stop_and_join(*again);
}

TEST(DesktopRuntime, MovedAndDroppedRuntimeStopsItself) {
    Profile profile(true);
    // Declared outside the block so that the port can still be tried after the runtime is gone.
    SocketAddress address;
    {
        auto started = start_station_runtime(profile.options(), std::nullopt);
        ASSERT_TRUE(started.has_value()) << started.error();
        // At the end of the block `moved` is destroyed first and stops the station; `started` no
        // longer holds a thread, so its destructor has nothing to join.
        DesktopRuntime moved = std::move(*started);
        EXPECT_TRUE(runtime_thread_finished(*started));  // the moved-from one holds nothing
        EXPECT_FALSE(runtime_thread_finished(moved));
        address = moved.local_addr;
        EXPECT_TRUE(http_get(address, "/healthz").ends_with("ok\n"));
    }
    // Nobody asked for a stop or a join: the destructor did both before the block was left, so the
    // port is already closed.
    EXPECT_EQ(http_get(address, "/healthz"), "");
    auto again = start_station_runtime(profile.options(), std::nullopt);
    ASSERT_TRUE(again.has_value()) << again.error();
    stop_and_join(*again);
}

}  // namespace
}  // namespace xrn
