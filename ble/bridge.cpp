// Bridge start and loop. The loop's four activities (disconnect watch,
// notifications, writes, link check) all report to one finish(); the first
// result ends the loop, and the cancel sweep then unwinds the others.
#include "ble/bridge.h"

#include <memory>

#include "ble/stdio_threads.h"

namespace xrn::ble {
namespace {

constexpr std::size_t kNotificationQueue = 32;
constexpr std::size_t kWriteQueue = 16;
constexpr std::size_t kMaxNotification = 512;

struct BridgeRun {
  RunContext& ctx;
  Connected connected;
  Profile profile;
  Endpoints endpoints;
  std::size_t write_size = 20;

  std::shared_ptr<ThreadQueue<Block>> notifications = std::make_shared<ThreadQueue<Block>>(kNotificationQueue);
  std::shared_ptr<ThreadQueue<Block>> writes = std::make_shared<ThreadQueue<Block>>(kWriteQueue);
  std::unique_ptr<ThreadQueueReceiver<Block>> write_receiver;

  bool looping = false;
  bool ended = false;
  std::vector<Notification> early;  // between the subscription and the ready byte
  std::optional<BleError> early_end;
  std::optional<Result<void>> result;
  Reply<void> finish_reply;

  BridgeRun(RunContext& c, Connected conn, Profile p) : ctx(c), connected(std::move(conn)), profile(std::move(p)) {}

  void finish(Result<void> r) {
    if (ended || result) return;
    result = std::move(r);
    if (finish_reply) {
      // Posted, so the activity that finished unwinds before the end runs.
      Reply<void> reply = std::move(finish_reply);
      finish_reply = nullptr;
      ctx.loop.post([reply] { reply(Result<void>()); });
    }
  }

  void on_notification(Notification n) {
    if (ended) return;
    if (!looping) {
      early.push_back(std::move(n));
      return;
    }
    if (n.characteristic != endpoints.rx.uuid || n.service != endpoints.rx.service || n.value.empty()) return;
    if (n.value.size() > kMaxNotification) {
      finish(std::unexpected(ble_message("oversized BLE notification")));
      return;
    }
    if (!notifications->try_send(std::move(n.value))) {
      finish(std::unexpected(ble_message("BLE receive queue full or closed")));
    }
  }

  void on_notifications_end() {
    if (ended) return;
    if (!looping) {
      early_end = ble_message("BLE notification channel closed");
      return;
    }
    finish(std::unexpected(ble_message("BLE notification channel closed")));
  }

  void on_disconnected(const std::string& identifier) {
    if (ended || identifier != connected.peripheral.identifier) return;
    if (!looping) {
      if (!early_end) early_end = ble_message("BLE device disconnected");
      return;
    }
    finish(std::unexpected(ble_message("BLE device disconnected")));
  }
};

Task<Result<void>> write_activity(std::shared_ptr<BridgeRun> run) {
  RunContext& ctx = run->ctx;
  while (true) {
    auto block = co_await run->write_receiver->next();
    if (!block) co_return std::unexpected(block.error());
    if (!*block) co_return Result<void>();  // standard input ended
    const Block& bytes = **block;
    for (std::size_t at = 0; at < bytes.size(); at += run->write_size) {
      const std::size_t n = std::min(run->write_size, bytes.size() - at);
      std::vector<std::uint8_t> piece(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
      BleCentral& central = ctx.central;
      auto written = co_await Wait<void>(
          ctx.loop,
          [&](Reply<void> r) {
            central.write(run->connected.peripheral, run->endpoints.tx, std::move(piece), run->profile.response,
                          std::move(r));
          },
          ctx.timings.write_ms);
      if (!written) co_return written;
      if (run->profile.interval_ms != 0) {
        auto slept = co_await sleep_ms(ctx.loop, run->profile.interval_ms);
        if (!slept) co_return slept;
      }
    }
  }
}

Task<Result<void>> link_check_activity(std::shared_ptr<BridgeRun> run) {
  RunContext& ctx = run->ctx;
  while (true) {
    auto slept = co_await sleep_ms(ctx.loop, ctx.timings.check_every_ms);
    if (!slept) co_return slept;
    BleCentral& central = ctx.central;
    auto connected = co_await Wait<bool>(
        ctx.loop, [&](Reply<bool> r) { central.is_connected(run->connected.peripheral, std::move(r)); },
        ctx.timings.check_ms);
    if (!connected) co_return std::unexpected(connected.error());
    if (!*connected) co_return std::unexpected(ble_message("disconnected"));
  }
}

// Steps 2 to 8 of the start, after the event stream is open.
Task<Result<void>> start_bridge(std::shared_ptr<BridgeRun> run) {
  RunContext& ctx = run->ctx;
  BleCentral& central = ctx.central;
  const Peripheral& peripheral = run->connected.peripheral;

  auto all = co_await Wait<std::vector<Characteristic>>(
      ctx.loop, [&](Reply<std::vector<Characteristic>> r) { central.characteristics(peripheral, std::move(r)); });
  if (!all) co_return std::unexpected(all.error());
  auto endpoints = resolve_endpoints(gather_characteristics(std::move(*all)), run->profile);
  if (!endpoints) co_return std::unexpected(endpoints.error());
  run->endpoints = std::move(*endpoints);

  auto mtu = co_await Wait<std::uint32_t>(
      ctx.loop, [&](Reply<std::uint32_t> r) { central.att_mtu(peripheral, std::move(r)); });
  if (!mtu) co_return std::unexpected(mtu.error());
  auto size = write_size(*mtu, run->profile.chunk);
  if (!size) co_return std::unexpected(size.error());
  run->write_size = *size;

  std::weak_ptr<BridgeRun> weak = run;
  auto opened = central.open_notifications(
      peripheral,
      [weak](Notification n) {
        if (auto r = weak.lock()) r->on_notification(std::move(n));
      },
      [weak] {
        if (auto r = weak.lock()) r->on_notifications_end();
      });
  if (!opened) co_return std::unexpected(opened.error());

  auto subscribed = co_await Wait<void>(
      ctx.loop, [&](Reply<void> r) { central.subscribe(peripheral, run->endpoints.rx, std::move(r)); });
  if (!subscribed) {
    if (subscribed.error().kind == BleErrorKind::Cancelled) co_return subscribed;
    co_return std::unexpected(ble_prefixed("GATT subscribe: ", subscribed.error()));
  }

  // Keeping the connection is a wish: its failure or time-out is ignored.
  auto kept = co_await Wait<void>(
      ctx.loop, [&](Reply<void> r) { central.keep_connection(peripheral, std::move(r)); }, ctx.timings.keep_ms);
  if (!kept && kept.error().kind == BleErrorKind::Cancelled) co_return kept;

  auto still = co_await Wait<bool>(
      ctx.loop, [&](Reply<bool> r) { central.is_connected(peripheral, std::move(r)); });
  if (!still) co_return std::unexpected(still.error());
  if (!*still) co_return std::unexpected(ble_message("disconnected during subscription"));
  co_return Result<void>();
}

Task<Result<void>> bridge_loop(std::shared_ptr<BridgeRun> run) {
  RunContext& ctx = run->ctx;
  if (auto ready = write_text(ctx.streams.out, "R"); !ready) co_return ready;
  if (auto w = start_stdout_writer(ctx.streams.out, run->notifications); !w) co_return w;
  run->write_receiver = std::make_unique<ThreadQueueReceiver<Block>>(ctx.loop, run->writes);
  if (auto r = start_stdin_reader(ctx.streams.in, run->writes); !r) co_return r;

  // The run may finish before this wait begins (an end seen before the ready
  // byte, or standard input closed at once): then it ends at once.
  auto finished = Wait<void>(ctx.loop, [run](Reply<void> reply) {
    if (run->result)
      reply(Result<void>());
    else
      run->finish_reply = std::move(reply);
  });
  run->looping = true;
  std::vector<Notification> early = std::move(run->early);
  for (Notification& n : early) run->on_notification(std::move(n));
  if (run->early_end) run->finish(std::unexpected(*run->early_end));
  auto report = [weak = std::weak_ptr<BridgeRun>(run)](Result<void> r) {
    if (auto locked = weak.lock()) locked->finish(std::move(r));
  };
  spawn<Result<void>>(write_activity(run), report);
  spawn<Result<void>>(link_check_activity(run), report);
  auto done = co_await std::move(finished);
  if (!done) co_return done;  // cancelled from outside
  co_return *run->result;
}

}  // namespace

Task<Result<void>> run_bridge(RunContext& ctx, Connected connected, Profile profile) {
  auto run = std::make_shared<BridgeRun>(ctx, std::move(connected), std::move(profile));
  std::weak_ptr<BridgeRun> weak = run;
  // Without an event stream the link check alone finds a lost link.
  (void)ctx.central.open_adapter_events(
      run->connected.adapter,
      [weak](std::string identifier) {
        if (auto r = weak.lock()) r->on_disconnected(identifier);
      },
      [] {});

  Result<void> result = co_await start_bridge(run);
  if (result) result = co_await bridge_loop(run);

  // The end of the bridge: stop every activity, report, disconnect.
  run->ended = true;
  run->notifications->close();
  run->writes->close();
  ctx.loop.cancel_all();
  if (!result) (void)write_text(ctx.streams.err, ble_display(result.error()) + "\n");
  BleCentral& central = ctx.central;
  const Peripheral peripheral = run->connected.peripheral;
  (void)co_await Wait<void>(
      ctx.loop, [&](Reply<void> r) { central.disconnect(peripheral, std::move(r)); }, ctx.timings.disconnect_ms);
  co_return result;
}

}  // namespace xrn::ble
