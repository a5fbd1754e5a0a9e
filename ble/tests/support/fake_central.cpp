// The fake facility. Replies are always posted, never given inside the
// call, as the facility's contract requires.
#include "ble/tests/support/fake_central.h"

#include "ble/device_search.h"

namespace xrn::ble::testing {

bool FakeWorld::post(std::function<void(FakeCentral&)> fn) {
  std::shared_ptr<Mailbox> m;
  {
    std::lock_guard lock(mutex);
    m = mailbox;
  }
  if (!m) return false;
  m->post([this, fn] {
    FakeCentral* c = nullptr;
    {
      std::lock_guard lock(mutex);
      c = central;
    }
    if (c) fn(*c);
  });
  return true;
}

CentralFactory FakeWorld::factory(std::shared_ptr<FakeWorld> self) {
  return [self](EventLoop& loop) -> Result<std::unique_ptr<BleCentral>> {
    return std::unique_ptr<BleCentral>(new FakeCentral(loop, self));
  };
}

Uuid uuid(const char* text) { return *uuid_parse(text); }

FakeDevice fake_device(const std::string& address, std::optional<std::string> name) {
  FakeDevice d;
  d.peripheral = Peripheral{"/org/bluez/hci0/dev_" + address, address, address};
  d.name = std::move(name);
  return d;
}

Characteristic characteristic(const char* u, const char* service, std::uint8_t properties,
                              std::vector<Uuid> descriptors) {
  Characteristic c;
  c.uuid = uuid(u);
  c.service = uuid(service);
  c.properties = properties;
  c.descriptors = std::move(descriptors);
  return c;
}

FakeCentral::FakeCentral(EventLoop& loop, std::shared_ptr<FakeWorld> world) : loop_(loop), world_(std::move(world)) {
  std::lock_guard lock(world_->mutex);
  world_->mailbox = loop_.mailbox();
  world_->central = this;
}

FakeCentral::~FakeCentral() {
  std::lock_guard lock(world_->mutex);
  world_->mailbox = nullptr;
  world_->central = nullptr;
}

template <class X>
void FakeCentral::later(Reply<X> reply, Result<X> value, std::uint64_t delay_ms) {
  auto fn = [reply = std::move(reply), value = std::move(value)]() mutable { reply(std::move(value)); };
  if (delay_ms) {
    loop_.add_timer(delay_ms, std::move(fn));
  } else {
    loop_.post(std::move(fn));
  }
}

FakeDevice* FakeCentral::device(const Peripheral& p) {
  for (FakeDevice& d : world_->devices) {
    if (d.peripheral.handle == p.handle) return &d;
  }
  return nullptr;
}

void FakeCentral::notify(const Uuid& service, const Uuid& characteristic, std::vector<std::uint8_t> value) {
  if (on_item_) on_item_(Notification{characteristic, service, std::move(value)});
}

void FakeCentral::end_notifications() {
  if (on_end_) on_end_();
}

void FakeCentral::drop_link(const std::string& identifier) {
  {
    std::lock_guard lock(world_->mutex);
    for (FakeDevice& d : world_->devices) {
      if (d.peripheral.identifier == identifier) d.connected = false;
    }
  }
  if (on_disconnected_) on_disconnected_(identifier);
}

void FakeCentral::adapters(Reply<std::vector<std::string>> reply) {
  std::lock_guard lock(world_->mutex);
  later(std::move(reply), Result<std::vector<std::string>>(world_->adapters));
}

void FakeCentral::peripheral_for_address(const std::string&, const Address& address, Reply<Peripheral> reply) {
  std::lock_guard lock(world_->mutex);
  ++world_->lookups_by_address;
  const std::string text = address_text(address);
  for (const FakeDevice& d : world_->devices) {
    if (d.peripheral.address == text) return later(std::move(reply), Result<Peripheral>(d.peripheral));
  }
  later(std::move(reply), Result<Peripheral>(Peripheral{"unknown/" + text, text, text}));
}

void FakeCentral::start_scan(const std::string&, Reply<void> reply) {
  std::lock_guard lock(world_->mutex);
  if (world_->scan_error) return later(std::move(reply), Result<void>(std::unexpected(*world_->scan_error)));
  ++world_->scans_started;
  world_->calls.push_back("start_scan");
  later(std::move(reply), Result<void>());
}

void FakeCentral::stop_scan(const std::string&, Reply<void> reply) {
  std::lock_guard lock(world_->mutex);
  ++world_->scans_stopped;
  world_->calls.push_back("stop_scan");
  later(std::move(reply), Result<void>());
}

void FakeCentral::peripherals(const std::string&, Reply<std::vector<Peripheral>> reply) {
  std::lock_guard lock(world_->mutex);
  world_->calls.push_back("peripherals");
  std::vector<Peripheral> out;
  if (world_->list_before_scan || world_->scans_started > 0) {
    for (const FakeDevice& d : world_->devices) out.push_back(d.peripheral);
  }
  later(std::move(reply), Result<std::vector<Peripheral>>(std::move(out)));
}

void FakeCentral::properties(const Peripheral& p, Reply<PeripheralProps> reply) {
  std::lock_guard lock(world_->mutex);
  FakeDevice* d = device(p);
  if (!d || d->properties_fail) {
    return later(std::move(reply),
                 Result<PeripheralProps>(std::unexpected(ble_facility_error("org.bluez.Error.Failed", "no properties"))));
  }
  later(std::move(reply), Result<PeripheralProps>(PeripheralProps{d->name}));
}

void FakeCentral::connect(const Peripheral& p, std::uint64_t, Reply<void> reply) {
  std::lock_guard lock(world_->mutex);
  world_->calls.push_back("connect " + p.identifier);
  FakeDevice* d = device(p);
  if (!d) {
    return later(std::move(reply),
                 Result<void>(std::unexpected(ble_facility_error("org.freedesktop.DBus.Error.UnknownObject",
                                                                 "Unknown object"))));
  }
  if (d->connect_hangs) {
    hung_.push_back([reply] { (void)reply; });
    return;
  }
  if (d->connect_error) return later(std::move(reply), Result<void>(std::unexpected(*d->connect_error)));
  d->connected = true;
  later(std::move(reply), Result<void>());
}

void FakeCentral::discover_services(const Peripheral& p, Reply<void> reply) {
  std::lock_guard lock(world_->mutex);
  FakeDevice* d = device(p);
  if (d && d->discover_error) return later(std::move(reply), Result<void>(std::unexpected(*d->discover_error)));
  later(std::move(reply), Result<void>());
}

void FakeCentral::characteristics(const Peripheral& p, Reply<std::vector<Characteristic>> reply) {
  std::lock_guard lock(world_->mutex);
  FakeDevice* d = device(p);
  later(std::move(reply), Result<std::vector<Characteristic>>(d ? d->characteristics : std::vector<Characteristic>{}));
}

void FakeCentral::att_mtu(const Peripheral& p, Reply<std::uint32_t> reply) {
  std::lock_guard lock(world_->mutex);
  FakeDevice* d = device(p);
  later(std::move(reply), Result<std::uint32_t>(d ? d->mtu : 23));
}

Result<void> FakeCentral::open_notifications(const Peripheral&, std::function<void(Notification)> on_item,
                                             std::function<void()> on_end) {
  on_item_ = std::move(on_item);
  on_end_ = std::move(on_end);
  return {};
}

void FakeCentral::subscribe(const Peripheral& p, const Characteristic& c, Reply<void> reply) {
  std::lock_guard lock(world_->mutex);
  world_->calls.push_back("subscribe " + uuid_text(c.uuid));
  FakeDevice* d = device(p);
  if (d && d->subscribe_error) return later(std::move(reply), Result<void>(std::unexpected(*d->subscribe_error)));
  if (d && d->drop_after_subscribe) d->connected = false;
  if (d && !d->notify_on_subscribe.empty()) {
    loop_.post([this, c, value = d->notify_on_subscribe] { notify(c.service, c.uuid, value); });
  }
  if (d && d->end_notifications_on_subscribe) loop_.post([this] { end_notifications(); });
  later(std::move(reply), Result<void>());
}

void FakeCentral::is_connected(const Peripheral& p, Reply<bool> reply) {
  std::lock_guard lock(world_->mutex);
  FakeDevice* d = device(p);
  later(std::move(reply), Result<bool>(d && d->connected));
}

Result<void> FakeCentral::open_adapter_events(const std::string&, std::function<void(std::string)> on_disconnected,
                                              std::function<void()>) {
  std::lock_guard lock(world_->mutex);
  if (!world_->events_supported) {
    return std::unexpected(ble_facility_error("org.bluez.Error.NotSupported", "no events"));
  }
  on_disconnected_ = std::move(on_disconnected);
  return {};
}

void FakeCentral::write(const Peripheral& p, const Characteristic& c, std::vector<std::uint8_t> value, bool,
                        Reply<void> reply) {
  std::lock_guard lock(world_->mutex);
  FakeDevice* d = device(p);
  world_->writes.push_back(value);
  world_->write_times_ms.push_back(loop_.now_ms());
  if (d && d->write_hangs) {
    hung_.push_back([reply] { (void)reply; });
    return;
  }
  if (d && d->echo) {
    const Uuid service = d->echo_service.value_or(c.service);
    const Uuid rx = d->echo_rx.value_or(c.uuid);
    loop_.post([this, service, rx, value] { notify(service, rx, value); });
  }
  later(std::move(reply), Result<void>(), d ? d->write_delay_ms : 0);
}

void FakeCentral::keep_connection(const Peripheral&, Reply<void> reply) {
  later(std::move(reply), Result<void>(std::unexpected(ble_message("maintenance unavailable"))));
}

void FakeCentral::disconnect(const Peripheral& p, Reply<void> reply) {
  std::lock_guard lock(world_->mutex);
  ++world_->disconnects;
  world_->calls.push_back("disconnect");
  if (FakeDevice* d = device(p)) d->connected = false;
  later(std::move(reply), Result<void>());
}

}  // namespace xrn::ble::testing
