// The hardware probes: the serial listing against a fixture sysfs folder,
// the BLE scan and inspect against a stand-in bridge program (a shell
// script in the test's own folder), and the TCP test against listeners on
// 127.0.0.1. Each test has its own probes object, so the scanner slot and
// the probe lock start free.
#include "xrn-runtime/http/hardware_api.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

namespace xrn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Result = std::expected<std::string, std::string>;

// Waits up to 10 s for `condition`.
bool eventually(const std::function<bool()>& condition) {
    // The steady clock cannot be set back or forward, so a change of the system time neither
    // shortens nor stretches the wait.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline: a condition that came true during the final 10 ms sleep
    // still counts.
    return condition();
}

// Threads of this process whose system name is `name`.
int threads_named(const std::string& name) {
    int count = 0;
    // Linux keeps one folder per thread here, and its comm file holds the thread's name, cut to 15
    // characters. The names asked for below ("ble-watch", "ble-discovery") are shorter than that,
    // so comparing the whole line works. A thread that ends between the listing and the open gives
    // no line and is not counted.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

// A file that does not exist reads as empty text. The tests depend on this when they poll for a
// log that the bridge script has not written yet.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts whole lines equal to `line`; a line that merely contains the text does not count.
int count_lines(const std::string& text, const std::string& line) {
    int count = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) count += l == line;
    return count;
}

// A folder that lives as long as the object. When it cannot be made the path stays empty, so a
// test asserts on path() before it builds anything below it.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/hardware_api_XXXXXX";
        if (::mkdtemp(dir) != nullptr) path_ = dir;
    }
    ~TempDir() {
        // The overload with an error code does not throw for a failed removal, which matters in a
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// --- serial ports ---------------------------------------------------------------

TEST(HardwareSerialPorts, ListsTheFixturePortsInNaturalOrder) {
    TempDir sys;
    ASSERT_FALSE(sys.path().empty());
    // The fixture copies the shape of sysfs: a folder per port under class/tty, whose `device`
    // link leads to a device folder with a `subsystem` link. The expected list holds the three
    // ports linked to the usb device. It lacks ttyS0, whose device belongs to the platform bus,
    // and tty0, which has no device link.
    const fs::path tty = sys.path() / "class/tty";
    fs::create_directories(sys.path() / "devices/usb/serial");
    fs::create_directories(sys.path() / "devices/platform/serial8250");
    fs::create_directories(sys.path() / "bus/usb");
    fs::create_directories(sys.path() / "bus/platform");
    fs::create_symlink("../../bus/usb", sys.path() / "devices/usb/serial/subsystem");
    fs::create_symlink("../../../bus/platform", sys.path() / "devices/platform/serial8250/subsystem");
    // The names are created out of order, so the sorted answer cannot come from the order of
    // creation.
    for (const char* name : {"ttyUSB10", "ttyUSB1", "ttyACM0", "ttyS0", "tty0"}) {
        fs::create_directories(tty / name);
    }
    for (const char* name : {"ttyUSB10", "ttyUSB1", "ttyACM0"}) {
        fs::create_directory_symlink(sys.path() / "devices/usb/serial", tty / name / "device");
    }
    fs::create_directory_symlink(sys.path() / "devices/platform/serial8250", tty / "ttyS0/device");

    HardwareProbeSettings settings;
    settings.sysfs_root = sys.path().string();
    HardwareProbes probes(settings);
    // The answer has two layers: the outer one is empty when the path is no hardware route, the
    // inner one holds either the JSON text or the error text. Comparing with a Result checks both
    // at once.
    EXPECT_EQ(hardware_api(probes, "/api/serial/ports", {}),
              Result("[\"/dev/ttyACM0\",\"/dev/ttyUSB1\",\"/dev/ttyUSB10\"]"));
}

TEST(HardwareSerialPorts, NoPortsAndUnreadableListing) {
    TempDir sys;
    HardwareProbeSettings settings;
    settings.sysfs_root = sys.path().string();
    {
        // The root exists but has no class/tty below it. A missing folder means a machine without
        // ports and gives the empty list, unlike the folder below that exists but cannot be
        // opened.
        HardwareProbes probes(settings);
        EXPECT_EQ(hardware_api(probes, "/api/serial/ports", {}), Result("[]"));
    }
    // A tty class folder that cannot be opened is an error, not an empty
    // list (a link to itself fails for root too).
    fs::create_directories(sys.path() / "class");
    // The link's target is relative to its own folder, so class/tty leads back to class/tty and
    // opening it fails with a link loop.
    fs::create_directory_symlink("tty", sys.path() / "class/tty");
    HardwareProbes probes(settings);
    auto answer = hardware_api(probes, "/api/serial/ports", {});
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    // The error has to name the folder; the rest of its text is left open.
    EXPECT_NE(answer->error().find("class/tty"), std::string::npos) << answer->error();
}

TEST(HardwareRoutes, OtherPathsAreNotHardwareRoutes) {
    HardwareProbes probes;
    // Near misses of real routes: a trailing slash, another letter case and a path cut short. The
    // match is on the exact path, so these fall through to the caller.
    for (const char* path : {"/api/send", "/api/ble/scan/", "/api/serial/Ports", "/api/tcp"}) {
        EXPECT_FALSE(hardware_api(probes, path, {}).has_value()) << path;
    }
}

// --- BLE ------------------------------------------------------------------------

class HardwareBleTest : public ::testing::Test {
protected:
    // The script is copied into the test's own folder, where the tests also look for its logs and
    // control files. Tests therefore cannot see each other's events or start counts.
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        bridge_ = dir_.path() / "xrn-ble";
        fs::copy_file(fs::path(XRN_SOURCE_DIR) / "xrn-runtime/http/tests/data/fake_hw_bridge.sh", bridge_);
        fs::permissions(bridge_, fs::perms::owner_all);
        BleEnvironment env;
        env.native = bridge_.string();
        settings_.ble_environment = env;
        settings_.ble_timings.stop_grace_ms = 3000;
        // Longer than the 10 s that eventually() may wait, so an inspect held open by a test does
        // not run into its own time limit first.
        settings_.ble_timings.inspect_ms = 20000;
    }

    // Has to be written before the scan that starts the watch, since it chooses how the script
    // behaves.
    void watch_mode(const std::string& mode) { std::ofstream(dir_.path() / "watch_mode") << mode; }
    // Lets a script that is waiting in "hold" go on. The file stays, so a later hold in the same
    // test would not block.
    void release() { std::ofstream(dir_.path() / "release") << "go"; }
    std::string events() const { return read_text(dir_.path() / "events"); }
    // Counts the bridge processes started as a watch, which tells a reused watch from a new one.
    int watch_starts() const { return count_lines(read_text(dir_.path() / "starts.log"), "--watch"); }

    static HardwareApiResult scan(HardwareProbes& probes, const std::string& operation, const std::string& id) {
        return hardware_api(probes, "/api/ble/scan", {{"operation", operation}, {"target", id}});
    }
    static HardwareApiResult inspect(HardwareProbes& probes, const std::string& device) {
        return hardware_api(probes, "/api/ble/inspect", {{"target", device}});
    }

    // The answer of a watch to its poll number `poll`. The number belongs to one process: a
    // growing number proves that the same watch still runs, and a return to 1 proves a new one.
    static Result line(int poll) {
        return "[{\"device\":\"AA:BB:CC:DD:EE:FF\",\"name\":\"poll " + std::to_string(poll) + "\"}]\n";
    }
    static Result error(std::string_view text) { return std::unexpected(std::string(text)); }

    // Mixes lower and upper case on purpose, as both are accepted in a scan id.
    const std::string a_ = "0123456789abcdef0123456789ABCDEF";
    const std::string b_ = std::string(32, 'b');
    TempDir dir_;
    fs::path bridge_;
    HardwareProbeSettings settings_;
};

TEST_F(HardwareBleTest, ScanIdMustBe32HexDigits) {
    HardwareProbes probes(settings_);
    // One digit short, one too many, the right length with a letter outside a to f, nothing, and
    // the right length with a blank at the end.
    for (const std::string& id : {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g",
                                  std::string(), std::string(31, 'a') + " "}) {
        EXPECT_EQ(scan(probes, "start", id), error("invalid input parameter")) << id;
    }
    EXPECT_EQ(watch_starts(), 0);
    // Either case is an id; with no scan running a poll finds nothing.
    EXPECT_EQ(scan(probes, "poll", std::string(32, 'F')), error(kBleScanExpired));
}

TEST_F(HardwareBleTest, OneWatchServesItsOwnerUntilStopped) {
    HardwareProbes probes(settings_);
    EXPECT_EQ(scan(probes, "start", a_), line(1));
    // A second start by the owner acts as a poll: the number goes on to 2, and the start count
    // below stays at 1.
    EXPECT_EQ(scan(probes, "start", a_), line(2));
    EXPECT_EQ(scan(probes, "poll", a_), line(3));
    EXPECT_EQ(watch_starts(), 1);
    EXPECT_EQ(threads_named("ble-watch"), 1);

    // Another page neither starts a second watch nor stops this one.
    EXPECT_EQ(scan(probes, "start", b_), error("operation would block"));
    EXPECT_EQ(scan(probes, "poll", b_), error("operation would block"));
    // A stop from a page that does not own the scan gets the same "[]" as a real stop. Only the
    // owner's next poll, which reads 4, shows that nothing was stopped.
    EXPECT_EQ(scan(probes, "stop", b_), Result("[]"));
    EXPECT_EQ(scan(probes, "poll", a_), line(4));
    EXPECT_EQ(watch_starts(), 1);

    EXPECT_EQ(scan(probes, "stop", a_), Result("[]"));
    EXPECT_EQ(count_lines(events(), "watch end"), 1);  // stopped and waited for
    // The process is already gone when the stop answers, so its log line is checked directly. The
    // thread may take a moment longer to leave /proc, hence the polling.
    EXPECT_TRUE(eventually([] { return threads_named("ble-watch") == 0; }));
    EXPECT_EQ(scan(probes, "poll", a_), error(kBleScanExpired));
    // Stopping twice is no error.
    EXPECT_EQ(scan(probes, "stop", a_), Result("[]"));
}

TEST_F(HardwareBleTest, IdleScanIsEndedByTheNextPagesStart) {
    // Must be set before the probes are built from these settings.
    settings_.scan_idle_limit = 300ms;
    HardwareProbes probes(settings_);
    ASSERT_EQ(scan(probes, "start", a_), line(1));

    // Refused until the first page has been idle past the limit; the
    // refusals themselves do not keep its scan alive.
    HardwareApiResult taken;
    // Repeats the start until both layers of the answer hold a success. Had the refused attempts
    // counted as activity, the limit would not be reached and this would fail after 10 s.
    EXPECT_TRUE(eventually([&] {
        taken = scan(probes, "start", b_);
        return taken && *taken;
    }));
    EXPECT_EQ(taken, line(1));  // a fresh watch process
    // Two starts in total: the refused attempts launched no process.
    EXPECT_EQ(watch_starts(), 2);
    EXPECT_EQ(count_lines(events(), "watch end"), 1);
    // The first page is told that the slot is taken, not that its scan expired, because another
    // page owns it now.
    EXPECT_EQ(scan(probes, "poll", a_), error("operation would block"));
    EXPECT_EQ(scan(probes, "stop", b_), Result("[]"));
    EXPECT_TRUE(eventually([] { return threads_named("ble-watch") == 0; }));
}

TEST_F(HardwareBleTest, FailedStartOrPollLeavesNoScan) {
    struct Case {
        std::string mode;
        std::string text;
    };
    // Keeps the "mute" case short: that watch gives no answer, and the start ends after 300 ms.
    settings_.ble_timings.watch_answer_ms = 300;
    const std::vector<Case> cases = {
        {"bang", "no Bluetooth adapter"},
        {"mute", "timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        HardwareProbes probes(settings_);
        watch_mode(c.mode);
        EXPECT_EQ(scan(probes, "start", a_), error(c.text));
        // The poll uses the id of the failed start. "Expired" shows that the failure freed the
        // slot instead of leaving a dead scan in it.
        EXPECT_EQ(scan(probes, "poll", a_), error(kBleScanExpired));
    }

    // With the program gone the start cannot launch anything. Its error text is not fixed here, so
    // the test asks only that there is one.
    fs::remove(bridge_);
    HardwareProbes probes(settings_);
    auto missing = scan(probes, "start", a_);
    ASSERT_TRUE(missing.has_value());
    ASSERT_FALSE(missing->has_value());
    EXPECT_FALSE(missing->error().empty());
    EXPECT_EQ(scan(probes, "poll", a_), error(kBleScanExpired));
    EXPECT_TRUE(eventually([] { return threads_named("ble-watch") == 0; }));
}

TEST_F(HardwareBleTest, ScanRequestsWaitForEachOther) {
    watch_mode("hold");
    HardwareProbes probes(settings_);
    // The async policy is needed: a deferred call would not run before get(), and the wait for
    // "query" below would fail.
    auto first = std::async(std::launch::async, [&] { return scan(probes, "start", a_); });
    // Once the script has logged the query, the first request is known to be inside the slot.
    // Starting the second one earlier would leave the order to chance.
    ASSERT_TRUE(eventually([&] { return events().find("query") != std::string::npos; }));

    // Even a stop of another id, which answers at once on a free slot, waits
    // while the first request holds the slot for its watch answer.
    auto second = std::async(std::launch::async, [&] { return scan(probes, "stop", b_); });
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    release();
    EXPECT_EQ(first.get(), line(1));
    EXPECT_EQ(second.get(), Result("[]"));
    EXPECT_EQ(scan(probes, "stop", a_), Result("[]"));
}

TEST_F(HardwareBleTest, InspectAnswersAndErrors) {
    HardwareProbes probes(settings_);
    struct Case {
        std::string device;
        Result answer;
    };
    // The first three targets reach the bridge: "two" shows two records joined into one array, and
    // "notfound" shows the bridge's error passed on. The other three (empty, 513 characters, a tab
    // inside) are refused beforehand.
    const std::vector<Case> cases = {
        {"two", Result("[{\"a\":1},{\"b\":2}]")},
        {"AA:BB:CC:DD:EE:FF", Result("[{\"device\":\"AA:BB:CC:DD:EE:FF\"}]")},
        {"notfound", error("Error: \"device not found\"")},
        {"", error("invalid input parameter")},
        {std::string(513, 'd'), error("invalid input parameter")},
        {"a\tb", error("invalid input parameter")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inspect(probes, c.device), c.answer) << c.device.substr(0, 20);
    }
    // Refused targets start no process.
    EXPECT_EQ(count_lines(read_text(dir_.path() / "starts.log"), "--inspect"), 3);
    EXPECT_TRUE(eventually([] { return threads_named("ble-discovery") == 0; }));
}

// --- TCP test and the probe lock -----------------------------------------------------

// A socket bound to 127.0.0.1 on a port of the system's choice.
struct LocalSocket {
    // A failed step leaves `port` at 0, so the tests assert on the port before they use the
    // socket.
    explicit LocalSocket(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in `address` is still 0, which asks the system for a free one; getsockname then
        // reads back which one it chose.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) return;
        // Without listen() the port stays reserved but refuses connections, which is what the
        // refusal test needs.
        if (listening && ::listen(fd, 8) != 0) return;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~LocalSocket() { ::close(fd); }
    std::string target() const { return "127.0.0.1:" + std::to_string(port); }

    int fd = -1;
    int port = 0;
};

HardwareApiResult tcp_test(HardwareProbes& probes, const std::string& target) {
    return hardware_api(probes, "/api/tcp/test", {{"target", target}});
}

TEST(HardwareTcpTest, ListeningPortAnswersAndGetsNoData) {
    LocalSocket listener(true);
    ASSERT_NE(listener.port, 0);
    HardwareProbes probes;
    EXPECT_EQ(tcp_test(probes, listener.target()), Result("{}"));
    // A plus sign before the port number is accepted.
    EXPECT_EQ(tcp_test(probes, "127.0.0.1:+" + std::to_string(listener.port)), Result("{}"));

    // The test connection was closed at once without a byte.
    const int client = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(client, 0);
    char byte = 0;
    // recv gives 0 at the end of the stream; a byte sent by the probe would give 1.
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
    ::close(client);
}

TEST(HardwareTcpTest, RefusedAndBadTargets) {
    // Keeping the socket bound stops another program from listening on the port during the test.
    LocalSocket closed(false);  // bound, never listening: connections are refused
    ASSERT_NE(closed.port, 0);
    struct Case {
        std::string target;
        std::string text;
    };
    // The colon and port are judged separately: no colon is a bad address, while 65536 (one past
    // the highest port) and "8a" are bad ports. Blanks and excess length are refused with a third
    // text. The no-break space literal is split in two because a hex escape would otherwise
    // swallow the digits 80.
    const std::vector<Case> cases = {
        {closed.target(), "not connected"},
        {"127.0.0.1", "invalid socket address"},
        {"127.0.0.1:65536", "invalid port value"},
        {"127.0.0.1:8a", "invalid port value"},
        {"127.0.0.1 :80", "invalid input parameter"},
        {"127.0.0.1:\t80", "invalid input parameter"},
        {"127.0.0.1:\xc2\xa0" "80", "invalid input parameter"},  // a no-break space
        {std::string(318, 'a') + ":80", "invalid input parameter"},  // 321 bytes
        {"", "invalid socket address"},
    };
    HardwareProbes probes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.substr(0, 20));
        EXPECT_EQ(tcp_test(probes, c.target), Result(std::unexpected(c.text)));
    }
}

TEST_F(HardwareBleTest, OneInspectOrTcpTestAtATime) {
    LocalSocket listener(true);
    ASSERT_NE(listener.port, 0);
    HardwareProbes probes(settings_);
    auto running = std::async(std::launch::async, [&] { return inspect(probes, "hold"); });
    // Waits until the script has logged the inspect, so the lock is surely held when the next
    // requests come.
    ASSERT_TRUE(eventually([&] { return events().find("inspect") != std::string::npos; }));

    // Refused while the first inspect is still held, not after it.
    EXPECT_EQ(tcp_test(probes, listener.target()), error("operation would block"));
    EXPECT_EQ(inspect(probes, "two"), error("operation would block"));
    // The first inspect is still running here, which proves that the two refusals did not wait for
    // it.
    EXPECT_EQ(running.wait_for(0ms), std::future_status::timeout);
    // The scanner slot is not the probe lock.
    EXPECT_EQ(scan(probes, "start", a_), line(1));
    EXPECT_EQ(scan(probes, "stop", a_), Result("[]"));

    release();
    EXPECT_EQ(running.get(), Result("[{\"device\":\"hold\"}]"));
    // The lock is free again once the held inspect has answered, for a TCP test as well as for
    // another inspect.
    EXPECT_EQ(tcp_test(probes, listener.target()), Result("{}"));
    EXPECT_EQ(inspect(probes, "two"), Result("[{\"a\":1},{\"b\":2}]"));
}

}  // namespace
}  // namespace xrn
