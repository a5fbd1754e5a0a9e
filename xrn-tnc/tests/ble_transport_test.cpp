// The BLE transport against a stand-in bridge program (a shell script): the
// choice of the child, the start-up wait, the pipe, the end of the child and
// the watch and inspect runs.
#include "xrn-tnc/ble_transport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace xrn {
namespace {

using namespace std::chrono_literals;

std::string hex(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string gatt(std::string_view json) { return "gatt:" + hex(json); }

class BleTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/ble_transport_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    fake_ = dir_ + "/xrn-ble";
    std::ifstream in(std::string(XRN_SOURCE_DIR) + "/xrn-tnc/tests/data/fake_ble_bridge.sh");
    std::ofstream out(fake_);
    out << in.rdbuf();
    out.close();
    ::chmod(fake_.c_str(), 0755);
    env_.native = fake_;
    timings_.stop_grace_ms = 200;
  }
  void TearDown() override {
    std::remove(fake_.c_str());
    std::remove((dir_ + "/p.json").c_str());
    std::remove((dir_ + "/watch.pid").c_str());
    ::rmdir(dir_.c_str());
  }

  std::expected<TncTransportPtr, IoError> open(std::string_view profile, bool rescan = false) {
    auto command = ble_bridge_command(profile, rescan, env_);
    if (!command) return std::unexpected(command.error());
    return ble_start_bridge(*command, timings_);
  }

  // Reads until `n` bytes came or 10 s passed.
  static std::string read_some(TncTransport& t, std::size_t n) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + 10s;
    std::uint8_t buf[4096];
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      auto got = t.read(buf);
      if (got) {
        out.append(reinterpret_cast<char*>(buf), *got);
      } else if (got.error().kind == IoErrorKind::WouldBlock) {
        std::this_thread::sleep_for(5ms);
      } else {
        break;
      }
    }
    return out;
  }

  static bool wait_until(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // The process id a fake wrote into `path`, or 0 while there is none yet.
  static pid_t read_pid(const std::string& path) {
    std::ifstream in(path);
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  // The first error other than would-block, within 10 s.
  static IoError wait_error(TncTransport& t) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    std::uint8_t buf[64];
    while (std::chrono::steady_clock::now() < until) {
      auto got = t.read(buf);
      if (!got && got.error().kind != IoErrorKind::WouldBlock) return got.error();
      std::this_thread::sleep_for(5ms);
    }
    return io_error(IoErrorKind::TimedOut, "no error");
  }

  std::string dir_, fake_;
  BleEnvironment env_;
  BleTimings timings_;
};

TEST(BleGattLine, InlineProfileForms) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"gatt:7b7d", "{}"},
      {"gatt:7B7D", "{}"},
      {"GATT:7b7d", std::nullopt},
      {"gatt:7b7", std::nullopt},
      {"gatt:7b7g", std::nullopt},
      {"gatt:", std::nullopt},
      {"gatt:7b" + std::string(8190, '2') + "7d", std::nullopt},  // 8194 digits
      {"gatt:7b" + std::string(8188, '2') + "7d", "{" + std::string(4094, '"') + "}"},
      {"gatt:7b\xc3\xa9" "7d", std::nullopt},
      {"gatt:7b00" "7d", std::nullopt},
      {"gatt:7b20", std::nullopt},
      {"gatt:7bff7d", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ble_parse_gatt_line(text), want) << text.substr(0, 20);
}

TEST_F(BleTransportTest, ChildAndCommandLineForEachProfileForm) {
  auto inline_cmd = ble_bridge_command(gatt("{\"x\":1}"), true, env_);
  ASSERT_TRUE(inline_cmd);
  EXPECT_EQ(inline_cmd->program, fake_);
  EXPECT_EQ(inline_cmd->args, (std::vector<std::string>{"--profile", "{\"x\":1}"}));
  EXPECT_TRUE(inline_cmd->rescan);

  auto native_file = ble_bridge_command("/profiles/tnc.json", false, env_);
  ASSERT_TRUE(native_file);
  EXPECT_EQ(native_file->args, (std::vector<std::string>{"/profiles/tnc.json"}));

  BleEnvironment no_native;
  no_native.self_path = std::string("/opt/station/corvanth_station_desktop");
  auto script = ble_bridge_command("/profiles/tnc.json", false, no_native);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->program, "python3");
  EXPECT_TRUE(script->search_path);
  ASSERT_EQ(script->args.size(), 5u);
  EXPECT_EQ(script->args[0], "-I");
  EXPECT_EQ(script->args[3], ble_bridge_script());
  EXPECT_TRUE(ble_bridge_script().starts_with("# SPDX-License-Identifier"));
  EXPECT_EQ(ble_find_native_helper(no_native), "/opt/station/xrn-ble");

  BleEnvironment relative;
  relative.native = "xrn-ble";
  EXPECT_EQ(ble_bridge_command(gatt("{}"), false, relative).error().text, "invalid input parameter");
  EXPECT_EQ(ble_bridge_command("profiles/tnc.json", false, env_).error().text, "invalid input parameter");
  EXPECT_EQ(ble_bridge_command("gatt:7b7", false, env_).error().text, "invalid input parameter");

  // No bridge program beside the desktop program: the start fails, and
  // nothing falls back to the script.
  BleEnvironment missing;
  missing.self_path = std::string("/nonexistent-dir/corvanth_station_desktop");
  auto started = ble_start_bridge(*ble_bridge_command(gatt("{}"), false, missing), timings_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, IoErrorKind::NotFound) << started.error().text;
}

TEST_F(BleTransportTest, ReadyByteThenBytesBothWays) {
  auto t = open(gatt("{\"device\":\"echo\"}"));
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ((*t)->kind(), TncTransportKind::Ble);
  const std::string text = "hello KISS";
  auto written = (*t)->write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, text.size());
  EXPECT_EQ(read_some(**t, text.size()), text);
  EXPECT_TRUE((*t)->flush());
  std::uint8_t none[1];
  EXPECT_EQ((*t)->read(std::span(none, 0)), 0u);
  EXPECT_EQ((*t)->read(none).error().kind, IoErrorKind::WouldBlock);
}

TEST_F(BleTransportTest, CommandLineAndRescanReachTheChild) {
  auto plain = open(gatt("{\"device\":\"args\"}"));
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(read_some(**plain, 18), "2|--profile|unset\n");
  auto rescan = open(gatt("{\"device\":\"args\"}"), true);
  ASSERT_TRUE(rescan);
  EXPECT_EQ(read_some(**rescan, 14), "2|--profile|1\n");

  std::ofstream(dir_ + "/p.json") << "{\"device\":\"args\"}";
  auto file = open(dir_ + "/p.json");
  ASSERT_TRUE(file);
  EXPECT_EQ(read_some(**file, 4), "1|" + dir_ + "/p.json|unset\n");

  BleEnvironment interpreter;
  interpreter.python = fake_;
  auto command = ble_bridge_command(dir_ + "/p.json", false, interpreter);
  ASSERT_TRUE(command);
  auto run = ble_start_bridge(*command, timings_);
  ASSERT_TRUE(run) << run.error().text;
  const std::string want = "5|-I|-u|-c\n" + dir_ + "/p.json";
  EXPECT_EQ(read_some(**run, want.size()), want);
}

TEST_F(BleTransportTest, StartFailures) {
  struct Case {
    std::string device;
    IoErrorKind kind;
    std::string text;
  };
  std::string long_line = "Error:x" + std::string(600, '0');
  long_line = long_line.substr(0, 511);  // 512 bytes with the tab, which goes
  const std::vector<Case> cases = {
      {"refuse", IoErrorKind::NotConnected, "BLE startup: Error: \"device not found\""},
      {"wrong", IoErrorKind::NotConnected, "BLE startup: helper stopped before GATT was ready"},
      {"longerr", IoErrorKind::NotConnected, "BLE startup: " + long_line},
      {"blank", IoErrorKind::NotConnected, "BLE startup: helper stopped before GATT was ready"},
  };
  for (const Case& c : cases) {
    auto t = open(gatt("{\"device\":\"" + c.device + "\"}"));
    ASSERT_FALSE(t) << c.device;
    EXPECT_EQ(t.error().kind, c.kind) << c.device;
    EXPECT_EQ(t.error().text, c.text) << c.device;
  }

  timings_.startup_ms = 200;
  auto silent = open(gatt("{\"device\":\"silent\"}"));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind, IoErrorKind::TimedOut);
  EXPECT_EQ(silent.error().text, "BLE startup timed out (35 s)");
}

TEST_F(BleTransportTest, BridgeEndReportsItsFirstErrorLineOnce) {
  auto t = open(gatt("{\"device\":\"lost\"}"));
  ASSERT_TRUE(t) << t.error().text;
  const std::string line = "go\n";
  ASSERT_TRUE((*t)->write(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())));
  const IoError first = wait_error(**t);
  EXPECT_EQ(first.kind, IoErrorKind::BrokenPipe);
  // Either the diagnostic line was in time, or it comes with the next call.
  if (first.text == "BLE stream lost") {
    std::this_thread::sleep_for(100ms);
    std::uint8_t buf[8];
    auto again = (*t)->read(buf);
    ASSERT_FALSE(again);
    if (again.error().text != "BLE stream lost") {
      EXPECT_EQ(again.error().text, "BLE: BLE device disconnected");
    }
  } else {
    EXPECT_EQ(first.text, "BLE: BLE device disconnected");
  }
  std::uint8_t buf[8];
  EXPECT_EQ((*t)->read(buf).error().text, "BLE stream lost");
  EXPECT_EQ((*t)->write(std::span<const std::uint8_t>(buf, 1)).error().text, "BLE stream lost");
  EXPECT_EQ((*t)->flush().error().text, "BLE stream lost");
}

TEST_F(BleTransportTest, ReadsHandOutOneBlockAtATimeAndWritesTakeOneBlock) {
  auto t = open(gatt("{\"device\":\"burst\"}"));
  ASSERT_TRUE(t) << t.error().text;
  std::uint8_t buf[4096];
  std::expected<std::size_t, IoError> got = std::unexpected(io_error(IoErrorKind::WouldBlock));
  for (int i = 0; i < 1000 && !got; ++i) {
    got = (*t)->read(buf);
    if (!got) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(got);
  EXPECT_LE(*got, 1024u);
  EXPECT_GT(*got, 0u);

  const std::vector<std::uint8_t> big(3000, 'q');
  auto taken = (*t)->write(big);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 1024u);
}

TEST_F(BleTransportTest, FullOutgoingQueueIsWouldBlock) {
  // "stubborn" never reads its input: the socket fills, then 16 blocks wait.
  auto t = open(gatt("{\"device\":\"stubborn\"}"));
  ASSERT_TRUE(t) << t.error().text;
  const std::vector<std::uint8_t> block(1024, 'w');
  bool blocked = false;
  for (int i = 0; i < 10000 && !blocked; ++i) {
    auto w = (*t)->write(block);
    if (!w) {
      ASSERT_EQ(w.error().kind, IoErrorKind::WouldBlock) << w.error().text;
      blocked = true;
    }
  }
  EXPECT_TRUE(blocked);
}

TEST_F(BleTransportTest, DroppingTheTransportEndsEvenAChildThatIgnoresItsInput) {
  auto t = open(gatt("{\"device\":\"stubborn\"}"));
  ASSERT_TRUE(t) << t.error().text;
  std::string line;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    line += read_some(**t, 1);
  }
  const pid_t pid = std::atoi(line.c_str());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0);
  t->reset();
  bool gone = false;
  for (int i = 0; i < 1000 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(BleTransportTest, WatchLinesErrorsAndEnd) {
  ::unsetenv("FAKE_BLE_MODE");
  auto watch = ble_watch(env_, timings_);
  ASSERT_TRUE(watch) << watch.error().text;
  for (int i = 0; i < 2; ++i) {
    auto line = ble_watch_query(**watch);
    ASSERT_TRUE(line) << line.error().text;
    EXPECT_EQ(*line, "[{\"device\":\"AA:BB:CC:DD:EE:FF\",\"name\":null}]\n");
  }
  watch->reset();

  // Watch processes that have ended before the query (waited for here
  // without reaping them, as the watch still owns them): the query's "?"
  // meets a closed pipe. One without an adapter said why before it went,
  // and that is the answer once; the reader's own end of output never is.
  struct Ended {
    std::string mode;
    std::string first;  // the first query's error
  };
  const std::vector<Ended> cases = {
      {"bang", "no Bluetooth adapter"},
      {"exit", std::strerror(EPIPE)},
  };
  for (const Ended& c : cases) {
    SCOPED_TRACE(c.mode);
    std::remove((dir_ + "/watch.pid").c_str());
    ::setenv("FAKE_BLE_MODE", c.mode.c_str(), 1);
    auto ended = ble_watch(env_, timings_);
    ::unsetenv("FAKE_BLE_MODE");
    ASSERT_TRUE(ended);
    pid_t pid = 0;
    ASSERT_TRUE(wait_until([&] { return (pid = read_pid(dir_ + "/watch.pid")) > 0; }));
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    for (const std::string& want : {c.first, std::string(std::strerror(EPIPE))}) {
      auto q = ble_watch_query(**ended);
      ASSERT_FALSE(q);
      EXPECT_EQ(q.error().text, want);
    }
  }
}

TEST_F(BleTransportTest, InspectResultsAndErrors) {
  struct Case {
    std::string device;
    std::string result;  // the JSON, or the error text
  };
  const std::vector<Case> cases = {
      {"two", "[{\"a\":1},{\"b\":2}]"},
      {"empty", "[]"},
      {"notfound", "Error: \"device not found\""},
      {"quietfail", "BLE stream lost"},
      {std::string(512, 'd'), "[{\"device\":\"" + std::string(512, 'd') + "\"}]"},
      {"", "invalid input parameter"},
      {std::string(513, 'd'), "invalid input parameter"},
      {"tab\there", "invalid input parameter"},
      {"c1\xc2\x85", "invalid input parameter"},
  };
  for (const Case& c : cases) {
    auto r = ble_scan(c.device, env_, timings_);
    EXPECT_EQ(r ? *r : r.error().text, c.result) << c.device.substr(0, 20);
  }
}

}  // namespace
}  // namespace xrn
