// The bridge mode against the in-process facility: device search, the
// bridge start up to the ready byte, the pipe and the loop's endings.
#include <gtest/gtest.h>

#include "ble/device_search.h"
#include "ble/tests/support/fake_central.h"
#include "ble/tests/support/program_harness.h"

namespace xrn::ble {
namespace {

using testing::characteristic;
using testing::fake_device;
using testing::FakeDevice;
using testing::FakeWorld;
using testing::ProgramRun;
using testing::quick_timings;
using testing::uuid;

constexpr const char* kService = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kRx = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kTx = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kAddress = "AA:BB:CC:DD:EE:01";

FakeDevice tnc(const std::string& address = kAddress) {
  FakeDevice d = fake_device(address, "TNC");
  d.characteristics = {characteristic(kRx, kService, kPropNotify), characteristic(kTx, kService, kPropWriteWithoutResponse | kPropWrite)};
  d.echo_rx = uuid(kRx);
  return d;
}

std::string profile_json(const std::string& device, int chunk = 20, int interval_ms = 0, bool response = false) {
  return std::string("{\"device\":\"") + device + "\",\"service\":\"" + kService + "\",\"rx\":\"" + kRx +
         "\",\"tx\":\"" + kTx + "\",\"response\":" + (response ? "true" : "false") +
         ",\"pair\":false,\"chunk\":" + std::to_string(chunk) + ",\"interval_ms\":" + std::to_string(interval_ms) +
         "}";
}

struct Bridge {
  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
  std::unique_ptr<ProgramRun> run;

  explicit Bridge(FakeDevice device = tnc()) { world->devices.push_back(std::move(device)); }

  void start(const std::string& profile, Timings timings = quick_timings(), bool rescan = false) {
    run = std::make_unique<ProgramRun>(std::vector<std::string>{"--profile", profile}, world->factory(world),
                                       timings, rescan);
  }
  std::vector<std::vector<std::uint8_t>> writes() {
    std::lock_guard lock(world->mutex);
    return world->writes;
  }
  std::vector<std::size_t> write_sizes() {
    std::vector<std::size_t> out;
    for (auto& w : writes()) out.push_back(w.size());
    return out;
  }
  // Waits until `n` writes have reached the device.
  bool wait_writes(std::size_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (writes().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST(Bridge, ReadyByteThenEchoedBytesAndCleanEndOnClosedInput) {
  Bridge b;
  b.start(profile_json(kAddress));
  ASSERT_EQ(b.run->wait_out(1), "R");
  b.run->write_in("hello");
  EXPECT_EQ(b.run->wait_out(6), "Rhello");
  b.run->close_in();
  EXPECT_EQ(b.run->wait_exit(), 0);
  EXPECT_EQ(b.run->err(), "");
  std::lock_guard lock(b.world->mutex);
  EXPECT_EQ(b.world->disconnects, 1);
  EXPECT_EQ(b.world->scans_started, 0) << "an address is looked up without a scan";
}

TEST(Bridge, WritesAreCutToTheWriteSizeAndNeverMerged) {
  struct Case {
    std::uint32_t mtu;
    int chunk;
    std::size_t block;
    std::vector<std::size_t> pieces;
  };
  const std::vector<Case> cases = {
      {247, 20, 100, {20, 20, 20, 20, 20}},
      {23, 512, 41, {20, 20, 1}},
      {4, 512, 3, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    FakeDevice d = tnc();
    d.mtu = c.mtu;
    Bridge b(d);
    b.start(profile_json(kAddress, c.chunk));
    ASSERT_EQ(b.run->wait_out(1), "R");
    b.run->write_in(std::string(c.block, 'x'));
    ASSERT_TRUE(b.wait_writes(c.pieces.size()));
    b.run->close_in();
    EXPECT_EQ(b.run->wait_exit(), 0);
    EXPECT_EQ(b.write_sizes(), c.pieces) << "mtu " << c.mtu;
  }

  Bridge b;
  b.start(profile_json(kAddress, 512));
  ASSERT_EQ(b.run->wait_out(1), "R");
  b.run->write_in("abc");
  ASSERT_TRUE(b.wait_writes(1));
  b.run->write_in("def");
  ASSERT_TRUE(b.wait_writes(2));
  b.run->close_in();
  EXPECT_EQ(b.run->wait_exit(), 0);
  EXPECT_EQ(b.write_sizes(), (std::vector<std::size_t>{3, 3}));
}

TEST(Bridge, PausesAfterEveryWrite) {
  Bridge b;
  b.start(profile_json(kAddress, 20, 40));
  ASSERT_EQ(b.run->wait_out(1), "R");
  b.run->write_in(std::string(60, 'x'));
  ASSERT_TRUE(b.wait_writes(3));
  b.run->close_in();
  EXPECT_EQ(b.run->wait_exit(), 0);
  std::lock_guard lock(b.world->mutex);
  ASSERT_EQ(b.world->write_times_ms.size(), 3u);
  EXPECT_GE(b.world->write_times_ms[1] - b.world->write_times_ms[0], 40u);
  EXPECT_GE(b.world->write_times_ms[2] - b.world->write_times_ms[1], 40u);
}

TEST(Bridge, NotificationsFilteredForwardedOrRefused) {
  FakeDevice d = tnc();
  d.echo = false;
  Bridge b(d);
  b.start(profile_json(kAddress));
  ASSERT_EQ(b.run->wait_out(1), "R");
  b.world->post([](testing::FakeCentral& c) {
    c.notify(uuid(kService), uuid(kRx), {});                       // empty: dropped
    c.notify(uuid(kService), uuid(kTx), {'n', 'o'});               // another characteristic: dropped
    c.notify(uuid(kRx), uuid(kRx), {'n', 'o'});                    // another service: dropped
    c.notify(uuid(kService), uuid(kRx), std::vector<std::uint8_t>(512, 'a'));
  });
  EXPECT_EQ(b.run->wait_out(513), "R" + std::string(512, 'a'));
  b.world->post([](testing::FakeCentral& c) {
    c.notify(uuid(kService), uuid(kRx), std::vector<std::uint8_t>(513, 'b'));
  });
  EXPECT_EQ(b.run->wait_exit(), 1);
  EXPECT_EQ(b.run->err(), "oversized BLE notification\nError: \"oversized BLE notification\"\n");
  EXPECT_EQ(b.run->out(), "R" + std::string(512, 'a'));
  std::lock_guard lock(b.world->mutex);
  EXPECT_EQ(b.world->disconnects, 1);
}

TEST(Bridge, NotificationBeforeTheReadyByteComesAfterIt) {
  FakeDevice d = tnc();
  d.notify_on_subscribe = {'e', 'a', 'r', 'l', 'y'};
  Bridge b(d);
  b.start(profile_json(kAddress));
  EXPECT_EQ(b.run->wait_out(6), "Rearly");
  b.run->close_in();
  EXPECT_EQ(b.run->wait_exit(), 0);
}

// An end seen before the ready byte is reported once the bridge runs,
// however early it came.
TEST(Bridge, NotificationStreamEndedBeforeTheReadyByteEndsTheBridge) {
  FakeDevice d = tnc();
  d.end_notifications_on_subscribe = true;
  Bridge b(d);
  b.start(profile_json(kAddress));
  EXPECT_EQ(b.run->wait_exit(), 1);
  EXPECT_EQ(b.run->out(), "R");
  EXPECT_EQ(b.run->err(), "BLE notification channel closed\nError: \"BLE notification channel closed\"\n");
}

TEST(Bridge, LossOfTheLinkEndsTheBridge) {
  struct Case {
    bool events;
    std::string message;
  };
  for (const Case& c : {Case{true, "BLE device disconnected"}, Case{false, "disconnected"}}) {
    Bridge b;
    b.world->events_supported = c.events;
    b.start(profile_json(kAddress));
    ASSERT_EQ(b.run->wait_out(1), "R");
    b.world->post([](testing::FakeCentral& central) { central.drop_link(kAddress); });
    EXPECT_EQ(b.run->wait_exit(), 1);
    EXPECT_EQ(b.run->err(), c.message + "\nError: \"" + c.message + "\"\n");
  }

  Bridge b;
  b.start(profile_json(kAddress));
  ASSERT_EQ(b.run->wait_out(1), "R");
  b.world->post([](testing::FakeCentral& central) { central.end_notifications(); });
  EXPECT_EQ(b.run->wait_exit(), 1);
  EXPECT_EQ(b.run->err(), "BLE notification channel closed\nError: \"BLE notification channel closed\"\n");
}

TEST(Bridge, WriteThatTakesTooLongFailsWithTheTimeOut) {
  FakeDevice d = tnc();
  d.write_hangs = true;
  Bridge b(d);
  Timings t = quick_timings();
  t.write_ms = 100;
  b.start(profile_json(kAddress), t);
  ASSERT_EQ(b.run->wait_out(1), "R");
  b.run->write_in("x");
  EXPECT_EQ(b.run->wait_exit(), 1);
  EXPECT_EQ(b.run->err(), "deadline has elapsed\nError: Elapsed(())\n");
}

// Failures of the start: the bridge never writes its ready byte.
TEST(Bridge, StartFailures) {
  struct Case {
    std::string name;
    std::function<void(FakeDevice&)> change;
    std::string err;
  };
  const auto chars = [](std::vector<Characteristic> c) { return [c](FakeDevice& d) { d.characteristics = c; }; };
  const std::vector<Case> cases = {
      {"no rx", chars({characteristic(kTx, kService, kPropWriteWithoutResponse)}),
       "missing or ambiguous RX\nError: \"missing or ambiguous RX\"\n"},
      {"ambiguous rx",
       chars({characteristic(kRx, kService, kPropNotify), characteristic(kRx, kService, kPropIndicate),
              characteristic(kTx, kService, kPropWriteWithoutResponse)}),
       "missing or ambiguous RX\nError: \"missing or ambiguous RX\"\n"},
      {"tx in another service",
       chars({characteristic(kRx, kService, kPropNotify), characteristic(kTx, kRx, kPropWriteWithoutResponse)}),
       "missing or ambiguous TX\nError: \"missing or ambiguous TX\"\n"},
      {"rx cannot notify",
       chars({characteristic(kRx, kService, kPropRead), characteristic(kTx, kService, kPropWriteWithoutResponse)}),
       "unsupported GATT properties\nError: \"unsupported GATT properties\"\n"},
      {"mtu 3", [](FakeDevice& d) { d.mtu = 3; }, "invalid ATT MTU\nError: \"invalid ATT MTU\"\n"},
      {"subscribe", [](FakeDevice& d) { d.subscribe_error = ble_facility_error("org.bluez.Error.Failed", "No way"); },
       "GATT subscribe: No way\nError: \"GATT subscribe: No way\"\n"},
      {"gone after subscribing", [](FakeDevice& d) { d.drop_after_subscribe = true; },
       "disconnected during subscription\nError: \"disconnected during subscription\"\n"},
      {"connect", [](FakeDevice& d) { d.connect_error = ble_facility_error("org.bluez.Error.Failed", "Page Timeout"); },
       "Error: \"GATT connect: Page Timeout\"\n"},
      {"discovery",
       [](FakeDevice& d) { d.discover_error = ble_facility_error("org.bluez.Error.Failed", "Not resolved"); },
       "Error: \"GATT discovery: Not resolved\"\n"},
  };
  for (const Case& c : cases) {
    FakeDevice d = tnc();
    c.change(d);
    Bridge b(d);
    b.start(profile_json(kAddress));
    EXPECT_EQ(b.run->wait_exit(), 1) << c.name;
    EXPECT_EQ(b.run->err(), c.err) << c.name;
    EXPECT_EQ(b.run->out(), "") << c.name;
    std::lock_guard lock(b.world->mutex);
    const bool connected_first = !c.err.starts_with("Error: ");
    EXPECT_EQ(b.world->disconnects, connected_first ? 1 : 0) << c.name;
  }
}

TEST(Bridge, EqualCharacteristicsCountOnceAndIndicateOnlyRxIsAccepted) {
  FakeDevice d = tnc();
  d.characteristics = {characteristic(kRx, kService, kPropIndicate), characteristic(kRx, kService, kPropIndicate),
                       characteristic(kTx, kService, kPropWrite)};
  Bridge b(d);
  b.start(profile_json(kAddress, 20, 0, true));
  EXPECT_EQ(b.run->wait_out(1), "R");
  b.run->close_in();
  EXPECT_EQ(b.run->wait_exit(), 0);
}

TEST(Bridge, ConnectionTimeBounds) {
  FakeDevice d = tnc();
  d.connect_hangs = true;
  {
    Bridge b(d);
    Timings t = quick_timings();
    t.connect_ms = 100;
    b.start(profile_json(kAddress), t);
    EXPECT_EQ(b.run->wait_exit(), 1);
    EXPECT_EQ(b.run->err(), "Error: \"GATT connect: deadline has elapsed\"\n");
  }
  {
    Bridge b(d);
    Timings t = quick_timings();
    t.connect_total_ms = 100;
    b.start(profile_json(kAddress), t);
    EXPECT_EQ(b.run->wait_exit(), 1);
    EXPECT_EQ(b.run->err(), "Error: Elapsed(())\n");
    std::lock_guard lock(b.world->mutex);
    EXPECT_EQ(b.world->disconnects, 0);
  }
}

TEST(DeviceSearch, AddressTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AA:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:FF"}, {"a:b:c:d:e:f", "0A:0B:0C:0D:0E:0F"},
      {"aabbccddeeff", "AA:BB:CC:DD:EE:FF"},      {"AA:BB:CC:DD:EE", ""},
      {"AA:BB:CC:DD:EE:FFF", ""},                 {" AA:BB:CC:DD:EE:FF", ""},
      {"AA-BB-CC-DD-EE-FF", ""},                  {"TNC-1", ""},
  };
  for (const auto& [text, want] : cases) {
    auto a = read_address(text);
    EXPECT_EQ(a ? address_text(*a) : "", want) << text;
  }
}

TEST(DeviceSearch, MatchingByIdentifierOrAddressNeverByName) {
  FakeDevice zero = tnc("00:00:00:00:00:00");
  zero.peripheral.identifier = "ID-OF-ZERO";
  struct Case {
    std::string device;
    bool rescan;
    int status;
    int scans;
  };
  const std::vector<Case> cases = {
      {"aa:bb:cc:dd:ee:01", false, 0, 0},  // direct lookup, any case
      {"aa:bb:cc:dd:ee:01", true, 0, 1},   // a rescan searches the list
      {"id-of-zero", false, 0, 1},         // identifier text, ignoring case
      {"00:00:00:00:00:00", true, 1, 1},   // an all-zero address never matches
      {"TNC", false, 1, 1},                // names are not compared
      {" AA:BB:CC:DD:EE:01", false, 1, 1}, // a blank makes it no address
  };
  for (const Case& c : cases) {
    Bridge b;
    b.world->devices.push_back(zero);
    b.start(profile_json(c.device), quick_timings(), c.rescan);
    if (c.status == 0) {
      EXPECT_EQ(b.run->wait_out(1), "R") << c.device;
      b.run->close_in();
    }
    EXPECT_EQ(b.run->wait_exit(), c.status) << c.device;
    if (c.status == 1) {
      EXPECT_EQ(b.run->err(), "Error: \"device not found\"\n") << c.device;
    }
    std::lock_guard lock(b.world->mutex);
    EXPECT_EQ(b.world->scans_started, c.scans) << c.device;
    EXPECT_EQ(b.world->scans_started, b.world->scans_stopped) << c.device;
  }
}

TEST(DeviceSearch, NoAdapter) {
  Bridge b;
  b.world->adapters.clear();
  b.start(profile_json(kAddress));
  EXPECT_EQ(b.run->wait_exit(), 1);
  EXPECT_EQ(b.run->err(), "Error: \"no Bluetooth adapter\"\n");
}

}  // namespace
}  // namespace xrn::ble
