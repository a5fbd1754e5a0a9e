// A child that cannot be started: the error names the program it tried, so
// an installed copy without its bridge program says where it looked.
#include "xrn-tnc/ble_transport.h"
#include "xrn-tnc/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace xrn {
namespace {

TEST(ChildStart, FailureNamesTheProgram) {
  char dir[] = "/tmp/child_start_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string plain = std::string(dir) + "/not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);

  struct Case {
    std::string program;
    bool search_path;
    IoErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {std::string(dir) + "/xrn-ble", false, IoErrorKind::NotFound,
       std::string(dir) + "/xrn-ble: No such file or directory"},
      {plain, false, IoErrorKind::PermissionDenied, plain + ": Permission denied"},
      {"xrn-no-such-interpreter", true, IoErrorKind::NotFound, "xrn-no-such-interpreter: No such file or directory"},
  };
  for (const Case& c : cases) {
    ChildSpec spec;
    spec.program = c.program;
    spec.search_path = c.search_path;
    auto child = child_spawn(spec);
    ASSERT_FALSE(child) << c.program;
    EXPECT_EQ(child.error().kind, c.kind) << c.program;
    EXPECT_EQ(child.error().text, c.text);
  }
  std::remove(plain.c_str());
  ::rmdir(dir);
}

TEST(ChildStart, MissingBridgeBesideTheProgramIsNamedByEveryRun) {
  BleEnvironment env;
  env.self_path = std::string("/nonexistent-dir/corvanth_station_desktop");
  const std::string expected = "/nonexistent-dir/xrn-ble: No such file or directory";

  auto command = ble_bridge_command("gatt:7b7d", false, env);
  ASSERT_TRUE(command);
  auto bridge = ble_start_bridge(*command);
  ASSERT_FALSE(bridge);
  EXPECT_EQ(bridge.error().text, expected);
  auto watch = ble_watch(env);
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error().text, expected);
  auto inspect = ble_scan("AA:BB:CC:DD:EE:FF", env);
  ASSERT_FALSE(inspect);
  EXPECT_EQ(inspect.error().text, expected);
}

}  // namespace
}  // namespace xrn
