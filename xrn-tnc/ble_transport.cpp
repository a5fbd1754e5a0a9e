// The desktop side of the bridge pipe. The child's three streams are each
// served by a thread of their own, so that the coordinator only ever looks
// at queues: "ble-rx" reports the ready byte and then queues what the child
// writes, "ble-tx" writes what the coordinator queued, and "ble-diagnostic"
// keeps the first line of standard error for the error texts. None of them
// is joined; each ends when its stream or queue closes.
#include "xrn-tnc/ble_transport.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

#include "xrn-embed/ble_bridge_script.h"
#include "xrn-engine/utf8_text.h"
#include "xrn-tnc/ble_queue.h"
#include "xrn-tnc/child_process.h"
#include "xrn-tnc/thread_name.h"

namespace xrn {
namespace {

using Block = std::vector<std::uint8_t>;

constexpr std::size_t kBlock = 1024;
constexpr std::size_t kQueueBlocks = 16;
constexpr std::size_t kDiagnosticLine = 512;
constexpr std::size_t kReaderBuffer = 8192;
constexpr std::size_t kWatchLine = 262144;
constexpr std::size_t kInspectOutput = 262144;
constexpr std::size_t kInspectError = 2048;
constexpr std::size_t kInspectDevice = 512;

constexpr const char* kStreamLost = "BLE stream lost";

// --- text helpers -----------------------------------------------------------

std::vector<char32_t> decode_lossy(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = utf8_next(s, i);
    out.push_back(step.kind == Utf8StepKind::Char ? step.code_point : kReplacementChar);
    i += step.length;
  }
  return out;
}

std::string encode(const std::vector<char32_t>& codes, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) utf8_append(out, codes[i]);
  return out;
}

std::string trim_lossy(std::string_view s, bool drop_controls) {
  std::vector<char32_t> codes = decode_lossy(s);
  if (drop_controls) std::erase_if(codes, unicode_control);
  std::size_t from = 0, to = codes.size();
  while (from < to && unicode_white_space(codes[from])) ++from;
  while (to > from && unicode_white_space(codes[to - 1])) --to;
  return encode(codes, from, to);
}

bool has_control_char(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = utf8_next(s, i);
    if (step.kind == Utf8StepKind::Char && unicode_control(step.code_point)) return true;
    i += step.length;
  }
  return false;
}

bool absolute_path(std::string_view s) { return !s.empty() && s.front() == '/'; }

IoError end_error_text(std::optional<std::string> line) {
  if (line) return io_error(IoErrorKind::BrokenPipe, "BLE: " + *line);
  return io_error(IoErrorKind::BrokenPipe, kStreamLost);
}

template <class Body>
std::expected<void, IoError> start_thread(const char* name, Body body) {
  try {
    std::thread([name, body = std::move(body)]() mutable {
      name_current_thread(name);
      try {
        body();
      } catch (...) {
        // A failed thread ends like one whose stream closed.
      }
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(io_error_from_errno(e.code().value()));
  }
  return {};
}

// Ends a child off the calling thread (a bridge gets its grace time to
// disconnect); inline when no thread can be started.
void end_child_later(pid_t pid, int in, std::uint64_t grace_ms) {
  try {
    std::thread([pid, in, grace_ms] { child_end(pid, in, grace_ms); }).detach();
  } catch (const std::system_error&) {
    child_end(pid, in, grace_ms);
  }
}

// --- the bridge's threads ---------------------------------------------------

// Reads the first line (through the LF, at most 512 bytes), keeps it cleaned
// up, then reads the rest away so the child never stalls on a full pipe.
void diagnostic_body(int fd, std::shared_ptr<BleQueue<std::string>> diagnostic) {
  std::vector<std::uint8_t> buffer(kReaderBuffer);
  std::string line;
  bool line_done = false;
  while (true) {
    auto n = child_read(fd, buffer);
    if (!n || *n == 0) break;
    if (line_done) continue;
    for (std::size_t i = 0; i < *n && !line_done; ++i) {
      line += static_cast<char>(buffer[i]);
      if (buffer[i] == '\n' || line.size() >= kDiagnosticLine) line_done = true;
    }
    if (line_done) {
      std::string text = trim_lossy(line, true);
      if (!text.empty()) diagnostic->try_put(std::move(text));
    }
  }
  if (!line_done && !line.empty()) {
    std::string text = trim_lossy(line, true);
    if (!text.empty()) diagnostic->try_put(std::move(text));
  }
  child_close(fd);
}

// The ready byte, then one block per read.
void rx_body(int fd, std::shared_ptr<BleQueue<bool>> startup, std::shared_ptr<BleQueue<Block>> received) {
  std::uint8_t first = 0;
  auto n = child_read(fd, std::span(&first, 1));
  const bool ready = n && *n == 1 && first == 'R';
  if (startup->try_put(ready) != BleQueuePut::Taken || !ready) {
    startup->close();
    received->close();
    child_close(fd);
    return;
  }
  Block buffer(kBlock);
  while (true) {
    auto got = child_read(fd, buffer);
    if (!got || *got == 0) break;
    if (!received->put(Block(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got)))) break;
  }
  received->close();
  child_close(fd);
}

void tx_body(int fd, std::shared_ptr<BleQueue<Block>> outgoing) {
  while (auto block = outgoing->take()) {
    if (!child_write_all(fd, *block)) break;
  }
  outgoing->close();
  child_close(fd);
}

class BleHelper final : public TncTransport {
 public:
  BleHelper(pid_t pid, std::uint64_t grace_ms, std::shared_ptr<BleQueue<std::string>> diagnostic,
            std::shared_ptr<BleQueue<Block>> received, std::shared_ptr<BleQueue<Block>> outgoing)
      : pid_(pid),
        grace_ms_(grace_ms),
        diagnostic_(std::move(diagnostic)),
        received_(std::move(received)),
        outgoing_(std::move(outgoing)) {}

  ~BleHelper() override {
    // Closing the outgoing queue lets "ble-tx" close the child's standard
    // input; the child then has its grace time before it is killed.
    outgoing_->close();
    received_->close();
    diagnostic_->close();
    end_child_later(pid_, -1, grace_ms_);
  }

  TncTransportKind kind() const override { return TncTransportKind::Ble; }

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    if (buffer.empty()) return 0;
    if (auto alive = check_alive(); !alive) return std::unexpected(alive.error());
    if (position_ >= block_.size()) {
      bool closed = false;
      auto next = received_->try_take(&closed);
      if (!next) {
        if (closed) return std::unexpected(end_error());
        return std::unexpected(io_error(IoErrorKind::WouldBlock));
      }
      block_ = std::move(*next);
      position_ = 0;
    }
    const std::size_t n = std::min(buffer.size(), block_.size() - position_);
    std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
    position_ += n;
    return n;
  }

  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    if (bytes.empty()) return 0;
    if (auto alive = check_alive(); !alive) return std::unexpected(alive.error());
    const std::size_t n = std::min(bytes.size(), kBlock);
    switch (outgoing_->try_put(Block(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)))) {
      case BleQueuePut::Taken: return n;
      case BleQueuePut::Full: return std::unexpected(io_error(IoErrorKind::WouldBlock));
      case BleQueuePut::Closed: break;
    }
    return std::unexpected(end_error());
  }

  std::expected<void, IoError> flush() override { return check_alive(); }

 private:
  std::expected<void, IoError> check_alive() {
    auto ended = child_has_exited(pid_);
    if (!ended) return std::unexpected(ended.error());
    if (*ended) return std::unexpected(end_error());
    return {};
  }

  IoError end_error() { return end_error_text(diagnostic_->try_take()); }

  pid_t pid_;
  std::uint64_t grace_ms_;
  std::shared_ptr<BleQueue<std::string>> diagnostic_;
  std::shared_ptr<BleQueue<Block>> received_;
  std::shared_ptr<BleQueue<Block>> outgoing_;
  Block block_;
  std::size_t position_ = 0;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// --- choosing the child -------------------------------------------------------

std::optional<std::string> ble_parse_gatt_line(std::string_view text) {
  if (!text.starts_with("gatt:")) return std::nullopt;
  if (text.size() < 7 || text.size() > 8197 || text.size() % 2 == 0) return std::nullopt;
  const std::string_view digits = text.substr(5);
  for (char c : digits) {
    if (static_cast<unsigned char>(c) >= 128) return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = hex_digit(digits[i]);
    const int lo = hex_digit(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  if (!utf8_is_valid(bytes) || bytes.front() != '{' || bytes.back() != '}' || bytes.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return bytes;
}

BleEnvironment ble_environment() {
  BleEnvironment env;
  if (const char* v = std::getenv("XRN_BLE_NATIVE")) env.native = v;
  if (const char* v = std::getenv("XRN_BLE_PYTHON")) env.python = v;
  env.self_path = current_program_path();
  return env;
}

std::expected<std::string, IoError> ble_find_native_helper(const BleEnvironment& env) {
  std::string path;
  if (env.native) {
    path = *env.native;
  } else {
    if (!env.self_path) return std::unexpected(env.self_path.error());
    const std::string& self = *env.self_path;
    const std::size_t slash = self.rfind('/');
    path = (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "xrn-ble";
  }
  if (!absolute_path(path)) return std::unexpected(io_error(IoErrorKind::InvalidInput));
  return path;
}

std::string_view ble_bridge_script() {
  return embed::ble_bridge_script::find("ble_bridge_script.py").value_or(std::string_view());
}

std::expected<BleCommand, IoError> ble_bridge_command(std::string_view profile, bool rescan,
                                                      const BleEnvironment& env) {
  BleCommand command;
  command.rescan = rescan;
  if (auto json = ble_parse_gatt_line(profile)) {
    auto helper = ble_find_native_helper(env);
    if (!helper) return std::unexpected(helper.error());
    command.program = *helper;
    command.args = {"--profile", *json};
    return command;
  }
  if (!absolute_path(profile)) return std::unexpected(io_error(IoErrorKind::InvalidInput));
  if (env.native) {
    auto helper = ble_find_native_helper(env);
    if (!helper) return std::unexpected(helper.error());
    command.program = *helper;
    command.args = {std::string(profile)};
    return command;
  }
  command.program = env.python.value_or("python3");
  command.search_path = true;
  command.args = {"-I", "-u", "-c", std::string(ble_bridge_script()), std::string(profile)};
  return command;
}

// --- the bridge ----------------------------------------------------------------

std::expected<TncTransportPtr, IoError> ble_start_bridge(const BleCommand& command, const BleTimings& timings) {
  ChildSpec spec;
  spec.program = command.program;
  spec.search_path = command.search_path;
  spec.args = command.args;
  if (command.rescan) spec.set_env.emplace_back("XRN_BLE_RESCAN", "1");
  auto child = child_spawn(spec);
  if (!child) return std::unexpected(child.error());

  const auto fail = [&](IoError error) -> std::expected<TncTransportPtr, IoError> {
    child_end(child->pid, child->in, timings.stop_grace_ms);
    return std::unexpected(std::move(error));
  };

  auto diagnostic = std::make_shared<BleQueue<std::string>>(1);
  const int err_fd = child->err;
  if (auto t = start_thread("ble-diagnostic", [err_fd, diagnostic] { diagnostic_body(err_fd, diagnostic); }); !t) {
    child_close(err_fd), child_close(child->out);
    return fail(t.error());
  }
  auto startup = std::make_shared<BleQueue<bool>>(1);
  auto received = std::make_shared<BleQueue<Block>>(kQueueBlocks);
  const int out_fd = child->out;
  if (auto t = start_thread("ble-rx", [out_fd, startup, received] { rx_body(out_fd, startup, received); }); !t) {
    child_close(out_fd);
    return fail(t.error());
  }

  bool closed = false;
  auto report = startup->take_for(std::chrono::milliseconds(timings.startup_ms), &closed);
  startup->close();  // a late report now finds nobody waiting
  if (!report && !closed) {
    received->close();
    return fail(io_error(IoErrorKind::TimedOut, "BLE startup timed out (35 s)"));
  }
  if (!report || !*report) {
    auto line = diagnostic->take_for(std::chrono::milliseconds(timings.diagnostic_ms));
    received->close();
    return fail(io_error(IoErrorKind::NotConnected,
                         "BLE startup: " + line.value_or("helper stopped before GATT was ready")));
  }

  auto outgoing = std::make_shared<BleQueue<Block>>(kQueueBlocks);
  const int in_fd = child->in;
  if (auto t = start_thread("ble-tx", [in_fd, outgoing] { tx_body(in_fd, outgoing); }); !t) {
    received->close();
    return fail(t.error());
  }
  return std::make_unique<BleHelper>(child->pid, timings.stop_grace_ms, diagnostic, received, outgoing);
}

std::expected<TncTransportPtr, IoError> ble_open_tnc(std::string_view profile, bool rescan) {
  auto command = ble_bridge_command(profile, rescan, ble_environment());
  if (!command) return std::unexpected(command.error());
  return ble_start_bridge(*command);
}

// --- watch -----------------------------------------------------------------------

struct WatchLine {
  std::expected<std::string, IoError> value;
  bool said = false;  // the error line ("!") of the watch process itself
};

class BleWatch {
 public:
  BleWatch(ChildProcess child, std::shared_ptr<BleQueue<WatchLine>> lines, const BleTimings& timings)
      : child_(child), lines_(std::move(lines)), timings_(timings) {}
  ~BleWatch() {
    lines_->close();
    child_end(child_.pid, child_.in, timings_.stop_grace_ms);
  }

  std::expected<std::string, IoError> query() {
    const std::uint8_t q = '?';
    if (auto w = child_write_all(child_.in, std::span(&q, 1)); !w) {
      return std::unexpected(last_word().value_or(w.error()));
    }
    auto line = lines_->take_for(std::chrono::milliseconds(timings_.watch_answer_ms));
    if (!line) return std::unexpected(io_error(IoErrorKind::TimedOut));
    return std::move(line->value);
  }

 private:
  // The watch process has gone (8 s without a query, or an error): the
  // closed pipe is the answer, unless the process said why it ended. One
  // without an adapter says so and ends at once, maybe before the first
  // query reaches it. What the reader queued at the end of the output is
  // never the answer.
  std::optional<IoError> last_word() {
    while (auto item = lines_->take_for(std::chrono::milliseconds(timings_.watch_answer_ms))) {
      if (item->said) return item->value.error();
    }
    return std::nullopt;
  }

  ChildProcess child_;
  std::shared_ptr<BleQueue<WatchLine>> lines_;
  BleTimings timings_;
};

void BleWatchDeleter::operator()(BleWatch* watch) const { delete watch; }

namespace {

// "ble-watch": one line of the watch output per element, or the error
// that ends it.
void watch_body(int fd, std::shared_ptr<BleQueue<WatchLine>> lines) {
  std::vector<std::uint8_t> buffer(kReaderBuffer);
  std::size_t have = 0, at = 0;
  std::string line;
  const auto put_error = [&](std::string text, bool said = false) {
    lines->put(WatchLine{std::unexpected(io_error(IoErrorKind::Other, std::move(text))), said});
  };
  while (true) {
    if (at == have) {
      auto n = child_read(fd, buffer);
      if (!n || *n == 0) {
        put_error("BLE scanner stopped or exceeded result limit");
        break;
      }
      have = *n;
      at = 0;
    }
    const auto lf = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                              buffer.begin() + static_cast<std::ptrdiff_t>(have), '\n');
    const std::size_t end = static_cast<std::size_t>(lf - buffer.begin());
    const bool complete = end < have;
    line.append(reinterpret_cast<const char*>(buffer.data()) + at, (complete ? end + 1 : end) - at);
    at = complete ? end + 1 : have;
    if (line.size() > kWatchLine) {
      put_error("BLE scanner stopped or exceeded result limit");
      break;
    }
    if (!complete) continue;
    if (!utf8_is_valid(line)) {
      put_error("BLE scanner stopped or exceeded result limit");
      break;
    }
    if (line.starts_with('!')) {
      put_error(trim_lossy(std::string_view(line).substr(1), false), true);
      break;
    }
    if (!lines->put(WatchLine{std::move(line)})) break;
    line.clear();
  }
  child_close(fd);
  lines->close();  // nothing more will come: waiters stop waiting
}

}  // namespace

std::expected<BleWatchPtr, IoError> ble_watch(const BleEnvironment& env, const BleTimings& timings) {
  auto helper = ble_find_native_helper(env);
  if (!helper) return std::unexpected(helper.error());
  ChildSpec spec;
  spec.program = *helper;
  spec.args = {"--watch"};
  spec.err = ChildStdio::Inherit;
  auto child = child_spawn(spec);
  if (!child) return std::unexpected(child.error());
  auto lines = std::make_shared<BleQueue<WatchLine>>(1);
  const int out_fd = child->out;
  if (auto t = start_thread("ble-watch", [out_fd, lines] { watch_body(out_fd, lines); }); !t) {
    child_close(out_fd);
    child_end(child->pid, child->in, timings.stop_grace_ms);
    return std::unexpected(t.error());
  }
  child->out = -1;
  return BleWatchPtr(new BleWatch(*child, lines, timings));
}

std::expected<BleWatchPtr, IoError> ble_watch() { return ble_watch(ble_environment()); }

std::expected<std::string, IoError> ble_watch_query(BleWatch& watch) { return watch.query(); }

// --- inspect ---------------------------------------------------------------------

namespace {

struct InspectError {
  std::mutex mutex;
  std::expected<std::string, IoError> text = std::string();
};

void inspect_error_body(int fd, std::shared_ptr<InspectError> result) {
  std::vector<std::uint8_t> buffer(kReaderBuffer);
  std::string kept;
  std::expected<void, IoError> status;
  while (true) {
    auto n = child_read(fd, buffer);
    if (!n) {
      status = std::unexpected(n.error());
      break;
    }
    if (*n == 0) break;
    const std::size_t room = kInspectError - std::min(kInspectError, kept.size());
    kept.append(reinterpret_cast<const char*>(buffer.data()), std::min(room, *n));
  }
  child_close(fd);
  std::lock_guard lock(result->mutex);
  if (!status) {
    result->text = std::unexpected(status.error());
  } else {
    result->text = trim_lossy(kept, false);
  }
}

void discovery_body(int fd, std::shared_ptr<BleQueue<std::expected<std::string, IoError>>> out) {
  std::vector<std::uint8_t> buffer(kReaderBuffer);
  std::string text;
  std::expected<std::string, IoError> message;
  while (true) {
    auto n = child_read(fd, buffer);
    if (!n) {
      message = std::unexpected(n.error());
      break;
    }
    if (*n == 0) {
      message = text;
      break;
    }
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
    if (text.size() > kInspectOutput) {
      message = text;  // over the limit; the waiter refuses it
      break;
    }
  }
  child_close(fd);
  if (message && message->size() <= kInspectOutput && !utf8_is_valid(*message)) {
    message = std::unexpected(io_error(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  out->try_put(std::move(message));
}

std::string join_lines(std::string_view text) {
  std::string out = "[";
  bool first = true;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t lf = text.find('\n', at);
    const bool last = lf == std::string_view::npos;
    std::string_view line = text.substr(at, last ? std::string_view::npos : lf - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!first) out += ",";
    first = false;
    out += line;
    if (last) break;
    at = lf + 1;
  }
  return out + "]";
}

bool valid_inspect_device(std::string_view device) {
  return !device.empty() && device.size() <= kInspectDevice && !has_control_char(device);
}

}  // namespace

std::expected<std::string, IoError> ble_scan(std::string_view device, const BleEnvironment& env,
                                             const BleTimings& timings) {
  auto helper = ble_find_native_helper(env);
  if (!helper) return std::unexpected(helper.error());
  if (!valid_inspect_device(device)) return std::unexpected(io_error(IoErrorKind::InvalidInput));
  ChildSpec spec;
  spec.program = *helper;
  spec.args = {"--inspect", std::string(device)};
  spec.in = ChildStdio::Null;
  auto child = child_spawn(spec);
  if (!child) return std::unexpected(child.error());

  bool reaped = false;
  const auto finish = [&](std::expected<std::string, IoError> result) {
    if (!reaped) child_end(child->pid, -1, timings.stop_grace_ms);
    return result;
  };

  auto error_text = std::make_shared<InspectError>();
  const int err_fd = child->err;
  std::thread error_thread;
  try {
    error_thread = std::thread([err_fd, error_text] {
      name_current_thread("ble-diagnostic");
      inspect_error_body(err_fd, error_text);
    });
  } catch (const std::system_error& e) {
    child_close(err_fd), child_close(child->out);
    return finish(std::unexpected(io_error_from_errno(e.code().value())));
  }
  auto output = std::make_shared<BleQueue<std::expected<std::string, IoError>>>(1);
  const int out_fd = child->out;
  if (auto t = start_thread("ble-discovery", [out_fd, output] { discovery_body(out_fd, output); }); !t) {
    child_close(out_fd);
    auto r = finish(std::unexpected(t.error()));
    error_thread.join();
    return r;
  }

  std::expected<std::string, IoError> result;
  auto message = output->take_for(std::chrono::milliseconds(timings.inspect_ms));
  if (!message) {
    result = std::unexpected(io_error(IoErrorKind::TimedOut));
  } else if (!*message) {
    result = std::unexpected(message->error());
  } else if ((*message)->size() > kInspectOutput) {
    result = std::unexpected(io_error(IoErrorKind::InvalidData));
  } else {
    auto status = child_wait(child->pid);
    reaped = true;
    if (!status) {
      result = std::unexpected(status.error());
    } else if (*status == 0) {
      result = join_lines(**message);
    } else {
      error_thread.join();
      std::lock_guard lock(error_text->mutex);
      if (!error_text->text) {
        result = std::unexpected(error_text->text.error());
      } else if (error_text->text->empty()) {
        result = std::unexpected(io_error(IoErrorKind::BrokenPipe, kStreamLost));
      } else {
        result = std::unexpected(io_error(IoErrorKind::Other, *error_text->text));
      }
    }
  }
  auto r = finish(std::move(result));
  if (error_thread.joinable()) error_thread.join();
  return r;
}

std::expected<std::string, IoError> ble_scan(std::string_view device) {
  return ble_scan(device, ble_environment());
}

}  // namespace xrn
