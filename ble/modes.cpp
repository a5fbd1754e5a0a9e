// Scan, watch and inspect. They only read what the facility knows: no
// characteristic is read, written or subscribed to.
#include "ble/modes.h"

#include <cstdio>

#include "ble/device_search.h"
#include "ble/stdio_threads.h"

namespace xrn::ble {
namespace {

constexpr std::size_t kWatchEntries = 512;

Task<Result<void>> watch_answers(RunContext& ctx) {
  BleCentral& central = ctx.central;
  auto adapter = co_await first_adapter(ctx, std::nullopt);
  if (!adapter) co_return std::unexpected(adapter.error());
  auto started = co_await Wait<void>(ctx.loop, [&](Reply<void> r) { central.start_scan(*adapter, std::move(r)); });
  if (!started) co_return started;

  auto queries = std::make_shared<ThreadQueue<std::uint8_t>>(1);
  ThreadQueueReceiver<std::uint8_t> receiver(ctx.loop, queries);
  if (auto w = start_stdin_watcher(ctx.streams.in, queries); !w) co_return w;

  while (true) {
    auto query = co_await receiver.next(ctx.timings.watch_idle_ms);
    const bool idle = !query && query.error().kind == BleErrorKind::Timeout;
    if (!query && !idle) {
      queries->close();
      co_return std::unexpected(query.error());
    }
    if (idle || !*query) break;
    auto listed = co_await Wait<std::vector<Peripheral>>(
        ctx.loop, [&](Reply<std::vector<Peripheral>> r) { central.peripherals(*adapter, std::move(r)); });
    if (!listed) {
      queries->close();
      co_return std::unexpected(listed.error());
    }
    std::string line = "[";
    const std::size_t count = std::min(listed->size(), kWatchEntries);
    for (std::size_t i = 0; i < count; ++i) {
      const Peripheral& p = (*listed)[i];
      auto props = co_await Wait<PeripheralProps>(
          ctx.loop, [&](Reply<PeripheralProps> r) { central.properties(p, std::move(r)); });
      if (!props && props.error().kind == BleErrorKind::Cancelled) co_return std::unexpected(props.error());
      if (i) line += ",";
      line += device_entry(p.address, props ? props->name : std::nullopt);
    }
    line += "]\n";
    if (auto w = write_text(ctx.streams.out, line); !w) {
      queries->close();
      co_return w;
    }
  }
  queries->close();
  co_return co_await Wait<void>(ctx.loop, [&](Reply<void> r) { central.stop_scan(*adapter, std::move(r)); });
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string device_entry(const std::string& device, const std::optional<std::string>& name) {
  return "{\"device\":" + json_string(device) + ",\"name\":" + (name ? json_string(*name) : "null") + "}";
}

std::string properties_text(std::uint8_t properties) {
  static constexpr const char* kNames[8] = {"BROADCAST", "READ",     "WRITE_WITHOUT_RESPONSE",
                                            "WRITE",     "NOTIFY",   "INDICATE",
                                            "AUTHENTICATED_SIGNED_WRITES", "EXTENDED_PROPERTIES"};
  std::string out;
  for (int bit = 0; bit < 8; ++bit) {
    if (!(properties & (1u << bit))) continue;
    if (!out.empty()) out += " | ";
    out += kNames[bit];
  }
  return out;
}

std::string characteristic_entry(const Characteristic& c) {
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  return "{\"characteristic\":" + json_string(uuid_text(c.uuid)) +
         ",\"fast\":" + flag(c.properties & kPropWriteWithoutResponse) +
         ",\"notify\":" + flag(c.properties & (kPropNotify | kPropIndicate)) +
         ",\"properties\":" + json_string(properties_text(c.properties)) +
         ",\"service\":" + json_string(uuid_text(c.service)) + ",\"write\":" + flag(c.properties & kPropWrite) +
         "}";
}

Task<Result<void>> run_scan(RunContext& ctx) {
  BleCentral& central = ctx.central;
  const std::uint64_t deadline = ctx.loop.now_ms() + ctx.timings.scan_total_ms;
  auto adapter = co_await first_adapter(ctx, deadline);
  if (!adapter) co_return std::unexpected(adapter.error());
  auto listed = co_await scan_peripherals(ctx, *adapter, deadline);
  if (!listed) co_return std::unexpected(listed.error());
  for (const Peripheral& p : *listed) {
    auto props = co_await bounded<PeripheralProps>(
        ctx, deadline, std::nullopt, [&](Reply<PeripheralProps> r) { central.properties(p, std::move(r)); });
    if (!props) co_return std::unexpected(props.error());
    if (auto w = write_text(ctx.streams.out, device_entry(p.identifier, props->name) + "\n"); !w) co_return w;
  }
  co_return Result<void>();
}

Task<Result<void>> run_watch(RunContext& ctx) {
  auto result = co_await watch_answers(ctx);
  if (!result && result.error().kind != BleErrorKind::Cancelled) {
    std::string text = ble_display(result.error());
    for (char& c : text) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    (void)write_text(ctx.streams.out, "!" + text + "\n");
  }
  co_return Result<void>();
}

Task<Result<void>> run_inspect(RunContext& ctx, std::string device) {
  BleCentral& central = ctx.central;
  auto connected = co_await connect_device(ctx, device);
  if (!connected) co_return std::unexpected(connected.error());
  const Peripheral peripheral = connected->peripheral;
  auto all = co_await Wait<std::vector<Characteristic>>(
      ctx.loop, [&](Reply<std::vector<Characteristic>> r) { central.characteristics(peripheral, std::move(r)); });
  Result<void> result;
  if (!all) {
    result = std::unexpected(all.error());
  } else {
    for (const Characteristic& c : gather_characteristics(std::move(*all))) {
      if (auto w = write_text(ctx.streams.out, characteristic_entry(c) + "\n"); !w) {
        result = w;
        break;
      }
    }
  }
  (void)co_await Wait<void>(
      ctx.loop, [&](Reply<void> r) { central.disconnect(peripheral, std::move(r)); }, ctx.timings.disconnect_ms);
  co_return result;
}

}  // namespace xrn::ble
