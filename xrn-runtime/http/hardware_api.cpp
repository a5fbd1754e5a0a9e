// The hardware routes. The serial listing takes no lock. A BLE scan request
// holds the scanner slot's mutex from start to end, including the watch
// process's answer, so that one watch process serves every poll of one page
// and the radio is not restarted on each poll; a page that stops polling
// loses its scan to the next request after the idle limit. The inspect and
// the TCP test only try the probe lock, so a second probe is refused at
// once rather than holding a worker.
#include "xrn-runtime/http/hardware_api.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/http/tcp_probe.h"
#include "xrn-tnc/io_error.h"
#include "xrn-tnc/serial_port.h"
#include "xrn-tnc/tcp_connect.h"

namespace xrn {
namespace {

using Answer = std::expected<std::string, std::string>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kScanIdDigits = 32;
constexpr std::size_t kTcpTargetMax = 320;

Answer fail(std::string_view text) { return std::unexpected(std::string(text)); }
Answer fail(IoErrorKind kind) { return fail(io_error_kind_text(kind)); }

std::string field(const FormFields& fields, const std::string& name) {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

BleEnvironment bridge_environment(const HardwareProbes& probes) {
    return probes.settings.ble_environment ? *probes.settings.ble_environment : ble_environment();
}

bool is_scan_id(std::string_view text) {
    return text.size() == kScanIdDigits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool has_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = utf8_next(text, i);
        if (step.kind == Utf8StepKind::Char && unicode_white_space(step.code_point)) return true;
        i += step.length;
    }
    return false;
}

// The probe lock for one inspect or TCP test, tried once.
class ProbeLock {
public:
    explicit ProbeLock(std::atomic_flag& flag) : flag_(flag), held_(!flag.test_and_set(std::memory_order_acquire)) {}
    ~ProbeLock() {
        if (held_) flag_.clear(std::memory_order_release);
    }
    ProbeLock(const ProbeLock&) = delete;
    ProbeLock& operator=(const ProbeLock&) = delete;
    explicit operator bool() const { return held_; }

private:
    std::atomic_flag& flag_;
    bool held_;
};

Answer serial_ports(const HardwareProbes& probes) {
    auto ports = list_serial_ports(probes.settings.sysfs_root);
    if (!ports) return fail(ports.error().text);
    std::vector<std::string> names;
    names.reserve(ports->size());
    for (const std::string& port : *ports) names.push_back(json_string(port));
    return json_array(names);
}

// One scan request with the slot's mutex held. Ending a scan drops its
// watch, which stops the watch process and waits for it.
Answer scan_with_slot(HardwareProbes& probes, std::string_view operation, const std::string& target) {
    BleScanState& state = probes.scanner;
    if (state.scan && Clock::now() - state.scan->last_activity > probes.settings.scan_idle_limit) {
        state.scan.reset();
    }
    if (operation == "stop") {
        if (state.scan && state.scan->owner == target) state.scan.reset();
        return "[]";
    }
    if (operation == "start" && !state.scan) {
        auto watch = ble_watch(bridge_environment(probes), probes.settings.ble_timings);
        if (!watch) return fail(watch.error().text);
        state.scan = BleScan{std::move(*watch), target, Clock::now()};
    }
    if (!state.scan) return fail(kBleScanExpired);
    if (state.scan->owner != target) return fail(IoErrorKind::WouldBlock);
    auto line = ble_watch_query(*state.scan->watcher);
    if (!line) {
        state.scan.reset();
        return fail(line.error().text);
    }
    state.scan->last_activity = Clock::now();
    return std::move(*line);
}

Answer ble_scan_request(HardwareProbes& probes, const FormFields& fields) {
    const std::string target = field(fields, "target");
    if (!is_scan_id(target)) return fail(IoErrorKind::InvalidInput);
    BleScanState& state = probes.scanner;
    std::unique_lock lock(state.mutex, std::defer_lock);
    try {
        lock.lock();
    } catch (const std::system_error&) {
        return fail(kBleScannerUnavailable);
    }
    if (state.unusable) return fail(kBleScannerUnavailable);
    try {
        return scan_with_slot(probes, field(fields, "operation"), target);
    } catch (...) {
        // The slot may be half-changed: take it out of use, and do not leave
        // a watch process running behind it.
        state.unusable = true;
        try {
            state.scan.reset();
        } catch (...) {
        }
        return fail(kBleScannerUnavailable);
    }
}

Answer ble_inspect(HardwareProbes& probes, const FormFields& fields) {
    ProbeLock lock(probes.probe_lock);
    if (!lock) return fail(IoErrorKind::WouldBlock);
    auto characteristics = ble_scan(field(fields, "target"), bridge_environment(probes), probes.settings.ble_timings);
    if (!characteristics) return fail(characteristics.error().text);
    return std::move(*characteristics);
}

Answer tcp_test(HardwareProbes& probes, const FormFields& fields) {
    ProbeLock lock(probes.probe_lock);
    if (!lock) return fail(IoErrorKind::WouldBlock);
    const std::string target = field(fields, "target");
    if (target.size() > kTcpTargetMax || has_white_space(target)) return fail(IoErrorKind::InvalidInput);
    const Clock::time_point deadline = Clock::now() + probes.settings.tcp_deadline;
    auto addresses = tcp_resolve(target);
    if (!addresses) return fail(addresses.error().text);
    const std::size_t tries = std::min(addresses->size(), probes.settings.tcp_max_addresses);
    for (std::size_t i = 0; i < tries; ++i) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        if (tcp_probe_connect((*addresses)[i], std::min(left, probes.settings.tcp_attempt_limit))) return "{}";
    }
    return fail(IoErrorKind::NotConnected);
}

}  // namespace

HardwareProbes& process_hardware_probes() {
    static HardwareProbes probes;
    return probes;
}

HardwareApiResult hardware_api(std::string_view path, const FormFields& fields) {
    return hardware_api(process_hardware_probes(), path, fields);
}

HardwareApiResult hardware_api(HardwareProbes& probes, std::string_view path, const FormFields& fields) {
    if (path == "/api/serial/ports") return serial_ports(probes);
    if (path == "/api/ble/scan") return ble_scan_request(probes, fields);
    if (path == "/api/ble/inspect") return ble_inspect(probes, fields);
    if (path == "/api/tcp/test") return tcp_test(probes, fields);
    return std::nullopt;
}

}  // namespace xrn
