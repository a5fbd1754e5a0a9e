// An in-process Bluetooth facility for the bridge program's tests: a world
// of adapters and devices that the test sets up, records what the program
// did, and lets the test act on it while a run goes on (post()).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/ble_central.h"
#include "ble/event_loop.h"
#include "ble/program.h"

namespace xrn::ble::testing {

struct FakeDevice {
  Peripheral peripheral;
  std::optional<std::string> name;
  bool properties_fail = false;
  std::vector<Characteristic> characteristics;
  std::optional<BleError> connect_error;
  bool connect_hangs = false;
  std::optional<BleError> discover_error;
  std::optional<BleError> subscribe_error;
  bool drop_after_subscribe = false;  // not connected at the check after subscribing
  std::vector<std::uint8_t> notify_on_subscribe;  // a notification right after subscribing
  bool end_notifications_on_subscribe = false;    // the notification stream ends right after subscribing
  std::uint32_t mtu = 247;
  bool echo = true;  // writes to a TX come back as notifications of the RX
  std::optional<Uuid> echo_rx;
  std::optional<Uuid> echo_service;
  std::uint64_t write_delay_ms = 0;
  bool write_hangs = false;
  bool connected = false;
};

struct FakeWorld {
  std::mutex mutex;
  std::vector<std::string> adapters = {"hci0"};
  std::vector<FakeDevice> devices;
  bool list_before_scan = true;  // peripherals are known without a scan
  bool events_supported = true;
  std::optional<BleError> scan_error;

  // Records.
  int scans_started = 0;
  int scans_stopped = 0;
  int lookups_by_address = 0;
  int disconnects = 0;
  std::vector<std::vector<std::uint8_t>> writes;
  std::vector<std::uint64_t> write_times_ms;
  std::vector<std::string> calls;

  // Runs `fn` on the run's loop with its facility; false when no run is on.
  bool post(std::function<void(class FakeCentral&)> fn);

  // The factory run_program takes.
  CentralFactory factory(std::shared_ptr<FakeWorld> self);

  std::shared_ptr<Mailbox> mailbox;
  class FakeCentral* central = nullptr;
};

class FakeCentral : public BleCentral {
 public:
  FakeCentral(EventLoop& loop, std::shared_ptr<FakeWorld> world);
  ~FakeCentral() override;

  // Test actions, on the loop thread.
  void notify(const Uuid& service, const Uuid& characteristic, std::vector<std::uint8_t> value);
  void end_notifications();
  void drop_link(const std::string& identifier);  // the device goes out of range

  void adapters(Reply<std::vector<std::string>> reply) override;
  void peripheral_for_address(const std::string& adapter, const Address& address, Reply<Peripheral> reply) override;
  void start_scan(const std::string& adapter, Reply<void> reply) override;
  void stop_scan(const std::string& adapter, Reply<void> reply) override;
  void peripherals(const std::string& adapter, Reply<std::vector<Peripheral>> reply) override;
  void properties(const Peripheral& peripheral, Reply<PeripheralProps> reply) override;
  void connect(const Peripheral& peripheral, std::uint64_t timeout_ms, Reply<void> reply) override;
  void discover_services(const Peripheral& peripheral, Reply<void> reply) override;
  void characteristics(const Peripheral& peripheral, Reply<std::vector<Characteristic>> reply) override;
  void att_mtu(const Peripheral& peripheral, Reply<std::uint32_t> reply) override;
  Result<void> open_notifications(const Peripheral& peripheral, std::function<void(Notification)> on_item,
                                  std::function<void()> on_end) override;
  void subscribe(const Peripheral& peripheral, const Characteristic& characteristic, Reply<void> reply) override;
  void is_connected(const Peripheral& peripheral, Reply<bool> reply) override;
  Result<void> open_adapter_events(const std::string& adapter, std::function<void(std::string)> on_disconnected,
                                   std::function<void()> on_end) override;
  void write(const Peripheral& peripheral, const Characteristic& characteristic, std::vector<std::uint8_t> value,
             bool with_response, Reply<void> reply) override;
  void keep_connection(const Peripheral& peripheral, Reply<void> reply) override;
  void disconnect(const Peripheral& peripheral, Reply<void> reply) override;

 private:
  FakeDevice* device(const Peripheral& p);  // world's mutex held by the caller
  template <class X>
  void later(Reply<X> reply, Result<X> value, std::uint64_t delay_ms = 0);

  EventLoop& loop_;
  std::shared_ptr<FakeWorld> world_;
  std::function<void(Notification)> on_item_;
  std::function<void()> on_end_;
  std::function<void(std::string)> on_disconnected_;
  std::vector<std::function<void()>> hung_;  // replies that never come, kept until the end
};

// A device BlueZ knows at `address`: its object path and identifier are
// made from the address.
FakeDevice fake_device(const std::string& address, std::optional<std::string> name);

// A characteristic record for tables.
Characteristic characteristic(const char* uuid, const char* service, std::uint8_t properties,
                              std::vector<Uuid> descriptors = {});
Uuid uuid(const char* text);

}  // namespace xrn::ble::testing
