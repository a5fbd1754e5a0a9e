// Device search and connection. A device is found by its address or its
// identifier text only, never by name: a direct lookup when the text is an
// address (unless a rescan is asked for), else a scan and a match over the
// adapter's peripherals.
#include "ble/device_search.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "ble/uuid.h"

namespace xrn::ble {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<Address> read_address(std::string_view text) {
  Address out{};
  if (text.size() == 12) {
    for (std::size_t i = 0; i < 6; ++i) {
      const int hi = hex_value(text[2 * i]);
      const int lo = hex_value(text[2 * i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != ':') return std::nullopt;
      ++at;
    }
    int value = 0;
    std::size_t digits = 0;
    while (at < text.size() && digits < 3 && hex_value(text[at]) >= 0) {
      value = value * 16 + hex_value(text[at]);
      ++at;
      ++digits;
    }
    if (digits < 1 || digits > 2) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(value);
  }
  if (at != text.size()) return std::nullopt;
  return out;
}

std::string address_text(const Address& address) {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2],
                address[3], address[4], address[5]);
  return buf;
}

bool peripheral_matches(const Peripheral& peripheral, std::string_view device) {
  if (equal_ignoring_ascii_case(peripheral.identifier, device)) return true;
  return peripheral.address != "00:00:00:00:00:00" && equal_ignoring_ascii_case(peripheral.address, device);
}

Task<Result<std::string>> first_adapter(RunContext& ctx, std::optional<std::uint64_t> deadline) {
  BleCentral& central = ctx.central;
  auto adapters = co_await bounded<std::vector<std::string>>(
      ctx, deadline, std::nullopt, [&central](Reply<std::vector<std::string>> r) { central.adapters(std::move(r)); });
  if (!adapters) co_return std::unexpected(adapters.error());
  if (adapters->empty()) co_return std::unexpected(ble_message("no Bluetooth adapter"));
  co_return adapters->front();
}

Task<Result<std::vector<Peripheral>>> scan_peripherals(RunContext& ctx, std::string adapter,
                                                       std::optional<std::uint64_t> deadline) {
  BleCentral& central = ctx.central;
  auto started = co_await bounded<void>(ctx, deadline, std::nullopt,
                                        [&](Reply<void> r) { central.start_scan(adapter, std::move(r)); });
  if (!started) co_return std::unexpected(started.error());
  auto slept = co_await bounded<void>(ctx, deadline, ctx.timings.scan_ms, nullptr, [] { return Result<void>(); });
  if (!slept) co_return std::unexpected(slept.error());
  auto stopped = co_await bounded<void>(ctx, deadline, std::nullopt,
                                        [&](Reply<void> r) { central.stop_scan(adapter, std::move(r)); });
  if (!stopped) co_return std::unexpected(stopped.error());
  co_return co_await bounded<std::vector<Peripheral>>(
      ctx, deadline, std::nullopt,
      [&](Reply<std::vector<Peripheral>> r) { central.peripherals(adapter, std::move(r)); });
}

Task<Result<Peripheral>> find_device(RunContext& ctx, std::string adapter, std::string device,
                                     std::optional<std::uint64_t> deadline) {
  BleCentral& central = ctx.central;
  if (!ctx.rescan) {
    if (const auto address = read_address(device)) {
      co_return co_await bounded<Peripheral>(ctx, deadline, std::nullopt, [&](Reply<Peripheral> r) {
        central.peripheral_for_address(adapter, *address, std::move(r));
      });
    }
  }
  auto listed = co_await scan_peripherals(ctx, adapter, deadline);
  if (!listed) co_return std::unexpected(listed.error());
  for (const Peripheral& p : *listed) {
    if (peripheral_matches(p, device)) co_return p;
  }
  co_return std::unexpected(ble_message("device not found"));
}

Task<Result<Connected>> connect_device(RunContext& ctx, std::string device) {
  BleCentral& central = ctx.central;
  const std::uint64_t deadline = ctx.loop.now_ms() + ctx.timings.connect_total_ms;
  auto adapter = co_await first_adapter(ctx, deadline);
  if (!adapter) co_return std::unexpected(adapter.error());
  auto found = co_await find_device(ctx, *adapter, device, deadline);
  if (!found) co_return std::unexpected(found.error());
  const Peripheral peripheral = *found;
  const std::uint64_t connect_ms = ctx.timings.connect_ms;
  auto connected = co_await bounded<void>(
      ctx, deadline, connect_ms,
      [&](Reply<void> r) { central.connect(peripheral, connect_ms, std::move(r)); },
      [] { return Result<void>(std::unexpected(ble_prefixed("GATT connect: ", ble_timeout()))); });
  if (!connected) {
    if (connected.error().kind == BleErrorKind::Timeout || connected.error().kind == BleErrorKind::Cancelled ||
        connected.error().message.starts_with("GATT connect: ")) {
      co_return std::unexpected(connected.error());
    }
    co_return std::unexpected(ble_prefixed("GATT connect: ", connected.error()));
  }
  auto discovered = co_await bounded<void>(
      ctx, deadline, std::nullopt, [&](Reply<void> r) { central.discover_services(peripheral, std::move(r)); });
  if (!discovered) {
    if (discovered.error().kind == BleErrorKind::Timeout || discovered.error().kind == BleErrorKind::Cancelled) {
      co_return std::unexpected(discovered.error());
    }
    co_return std::unexpected(ble_prefixed("GATT discovery: ", discovered.error()));
  }
  co_return Connected{peripheral, *adapter};
}

std::vector<Characteristic> gather_characteristics(std::vector<Characteristic> all) {
  const auto key = [](const Characteristic& c) {
    return std::tie(c.uuid, c.service, c.properties, c.descriptors);
  };
  std::stable_sort(all.begin(), all.end(),
                   [&](const Characteristic& a, const Characteristic& b) { return key(a) < key(b); });
  all.erase(std::unique(all.begin(), all.end(),
                        [&](const Characteristic& a, const Characteristic& b) { return key(a) == key(b); }),
            all.end());
  return all;
}

std::optional<Characteristic> find_characteristic(const std::vector<Characteristic>& all, const Uuid& service,
                                                  const Uuid& uuid) {
  std::optional<Characteristic> found;
  for (const Characteristic& c : all) {
    if (c.service != service || c.uuid != uuid) continue;
    if (found) return std::nullopt;
    found = c;
  }
  return found;
}

Result<Endpoints> resolve_endpoints(const std::vector<Characteristic>& all, const Profile& profile) {
  auto rx = find_characteristic(all, profile.service, profile.rx);
  if (!rx) return std::unexpected(ble_message("missing or ambiguous RX"));
  auto tx = find_characteristic(all, profile.service, profile.tx);
  if (!tx) return std::unexpected(ble_message("missing or ambiguous TX"));
  const bool rx_ok = (rx->properties & (kPropNotify | kPropIndicate)) != 0;
  const bool tx_ok = (tx->properties & (profile.response ? kPropWrite : kPropWriteWithoutResponse)) != 0;
  if (!rx_ok || !tx_ok) return std::unexpected(ble_message("unsupported GATT properties"));
  return Endpoints{*rx, *tx};
}

Result<std::size_t> write_size(std::uint32_t mtu, std::uint64_t chunk) {
  if (mtu < 4) return std::unexpected(ble_message("invalid ATT MTU"));
  return static_cast<std::size_t>(std::min<std::uint64_t>(mtu - 3, chunk));
}

}  // namespace xrn::ble
