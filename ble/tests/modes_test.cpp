// Scan, watch and inspect against the in-process facility.
#include <gtest/gtest.h>

#include "ble/modes.h"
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

constexpr const char* kService = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";

std::unique_ptr<ProgramRun> start(const std::shared_ptr<FakeWorld>& world, std::vector<std::string> args,
                                  Timings timings = quick_timings()) {
  return std::make_unique<ProgramRun>(std::move(args), world->factory(world), timings);
}

TEST(Entries, JsonForms) {
  EXPECT_EQ(device_entry("AA:BB:CC:DD:EE:FF", "T\"N\\C\n"), "{\"device\":\"AA:BB:CC:DD:EE:FF\",\"name\":\"T\\\"N\\\\C\\n\"}");
  EXPECT_EQ(device_entry("AA:BB:CC:DD:EE:FF", std::nullopt), "{\"device\":\"AA:BB:CC:DD:EE:FF\",\"name\":null}");
  EXPECT_EQ(characteristic_entry(characteristic("6E400003-B5A3-F393-E0A9-E50E24DCCA9E", kService, kPropRead | kPropNotify)),
            "{\"characteristic\":\"6e400003-b5a3-f393-e0a9-e50e24dcca9e\",\"fast\":false,\"notify\":true,"
            "\"properties\":\"READ | NOTIFY\",\"service\":\"6e400001-b5a3-f393-e0a9-e50e24dcca9e\",\"write\":false}");
  EXPECT_EQ(properties_text(0xFF),
            "BROADCAST | READ | WRITE_WITHOUT_RESPONSE | WRITE | NOTIFY | INDICATE | AUTHENTICATED_SIGNED_WRITES | "
            "EXTENDED_PROPERTIES");
}

TEST(Scan, ListsEveryPeripheralAfterTheScan) {
  auto world = std::make_shared<FakeWorld>();
  world->list_before_scan = false;
  world->devices = {fake_device("AA:BB:CC:DD:EE:01", "TNC"), fake_device("AA:BB:CC:DD:EE:02", std::nullopt)};
  auto run = start(world, {"--scan", "ignored"});
  EXPECT_EQ(run->wait_exit(), 0);
  EXPECT_EQ(run->out(),
            "{\"device\":\"AA:BB:CC:DD:EE:01\",\"name\":\"TNC\"}\n{\"device\":\"AA:BB:CC:DD:EE:02\",\"name\":null}\n");
  EXPECT_EQ(run->err(), "");
  std::lock_guard lock(world->mutex);
  EXPECT_EQ(world->calls, (std::vector<std::string>{"start_scan", "stop_scan", "peripherals"}));
}

TEST(Scan, PropertyFailureEndsTheRunKeepingEarlierLines) {
  auto world = std::make_shared<FakeWorld>();
  world->devices = {fake_device("AA:BB:CC:DD:EE:01", "TNC"), fake_device("AA:BB:CC:DD:EE:02", "X")};
  world->devices[1].properties_fail = true;
  auto run = start(world, {"--scan"});
  EXPECT_EQ(run->wait_exit(), 1);
  EXPECT_EQ(run->out(), "{\"device\":\"AA:BB:CC:DD:EE:01\",\"name\":\"TNC\"}\n");
  EXPECT_TRUE(run->err().starts_with("Error: Bluetooth {")) << run->err();
}

TEST(Watch, EachQueryByteGetsOneLine) {
  auto world = std::make_shared<FakeWorld>();
  world->devices = {fake_device("AA:BB:CC:DD:EE:01", "TNC")};
  world->devices.push_back(fake_device("AA:BB:CC:DD:EE:02", "Y"));
  world->devices[1].properties_fail = true;
  auto run = start(world, {"--watch"});
  run->write_in("???");
  const std::string line = "[{\"device\":\"AA:BB:CC:DD:EE:01\",\"name\":\"TNC\"},"
                           "{\"device\":\"AA:BB:CC:DD:EE:02\",\"name\":null}]\n";
  EXPECT_EQ(run->wait_out(3 * line.size()), line + line + line);
  run->close_in();
  EXPECT_EQ(run->wait_exit(), 0);
  EXPECT_EQ(run->err(), "");
  std::lock_guard lock(world->mutex);
  EXPECT_EQ(world->scans_started, 1);
  EXPECT_EQ(world->scans_stopped, 1);
}

TEST(Watch, EmptyListAndIdleEnd) {
  auto world = std::make_shared<FakeWorld>();
  Timings t = quick_timings();
  t.watch_idle_ms = 150;
  auto run = start(world, {"--watch"}, t);
  run->write_in("?");
  EXPECT_EQ(run->wait_out(3), "[]\n");
  // No further query: the watch ends by itself, the scan stopped.
  EXPECT_EQ(run->wait_exit(), 0);
  std::lock_guard lock(world->mutex);
  EXPECT_EQ(world->scans_stopped, 1);
}

TEST(Watch, ErrorsBecomeOneBangLineWithStatusZero) {
  auto world = std::make_shared<FakeWorld>();
  world->adapters.clear();
  auto run = start(world, {"--watch"});
  EXPECT_EQ(run->wait_exit(), 0);
  EXPECT_EQ(run->out(), "!no Bluetooth adapter\n");
  EXPECT_EQ(run->err(), "");

  auto failing = std::make_shared<FakeWorld>();
  failing->scan_error = ble_facility_error("org.bluez.Error.NotReady", "Resource\r\nNot Ready");
  auto second = start(failing, {"--watch"});
  EXPECT_EQ(second->wait_exit(), 0);
  EXPECT_EQ(second->out(), "!Resource  Not Ready\n");
}

TEST(Inspect, OneEntryPerCharacteristicInOrder) {
  auto world = std::make_shared<FakeWorld>();
  FakeDevice d = fake_device("AA:BB:CC:DD:EE:01", "TNC");
  d.characteristics = {characteristic("00000003-0000-1000-8000-00805f9b34fb", kService, kPropNotify),
                       characteristic("00000002-0000-1000-8000-00805f9b34fb", kService, kPropWriteWithoutResponse),
                       characteristic("00000002-0000-1000-8000-00805f9b34fb", kService, kPropWriteWithoutResponse)};
  world->devices = {d};
  auto run = start(world, {"--inspect", "aa:bb:cc:dd:ee:01"});
  EXPECT_EQ(run->wait_exit(), 0);
  EXPECT_EQ(run->out(),
            "{\"characteristic\":\"00000002-0000-1000-8000-00805f9b34fb\",\"fast\":true,\"notify\":false,"
            "\"properties\":\"WRITE_WITHOUT_RESPONSE\",\"service\":\"6e400001-b5a3-f393-e0a9-e50e24dcca9e\","
            "\"write\":false}\n"
            "{\"characteristic\":\"00000003-0000-1000-8000-00805f9b34fb\",\"fast\":false,\"notify\":true,"
            "\"properties\":\"NOTIFY\",\"service\":\"6e400001-b5a3-f393-e0a9-e50e24dcca9e\",\"write\":false}\n");
  std::lock_guard lock(world->mutex);
  EXPECT_EQ(world->disconnects, 1);
  EXPECT_EQ(world->calls.back(), "disconnect");
}

TEST(Inspect, DeviceNotFound) {
  auto world = std::make_shared<FakeWorld>();
  auto run = start(world, {"--inspect", "NotAnAddress"});
  EXPECT_EQ(run->wait_exit(), 1);
  EXPECT_EQ(run->out(), "");
  EXPECT_EQ(run->err(), "Error: \"device not found\"\n");
}

}  // namespace
}  // namespace xrn::ble
