// The hardware probes that an HTTP worker answers itself, without the
// coordinator: the serial port listing, the BLE device scan, the BLE inspect
// of one device's characteristics, and the TCP test. None of them touches
// the running station, saves a setting or opens a TNC connection.
//
// Two pieces of process-wide state keep the probes safe with several
// workers: the BLE scanner slot (one watch process shared by all polls of
// one page's scan, its mutex held for a whole scan request, so scan requests
// are served one after another), and the probe lock (one BLE inspect or TCP
// test at a time; only tried, so a second probe fails at once instead of
// tying up a worker).
//
// Thread safety: hardware_api is safe from the HTTP workers at once. A
// HardwareProbes object lives as long as every call that uses it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "xrn-runtime/http/http_server.h"
#include "xrn-tnc/ble_transport.h"

namespace xrn {

inline constexpr std::string_view kBleScannerUnavailable = "BLE scanner unavailable";
inline constexpr std::string_view kBleScanExpired = "BLE scan expired";

// What the probes reach outside the program. Only tests choose other values.
struct HardwareProbeSettings {
    std::string sysfs_root = "/sys";
    // The bridge program's environment; absent: read at each call.
    std::optional<BleEnvironment> ble_environment;
    BleTimings ble_timings;
    // A scan whose page has not polled for longer than this is ended by the
    // next scan request.
    std::chrono::milliseconds scan_idle_limit{7000};
    std::chrono::milliseconds tcp_deadline{4000};
    std::chrono::milliseconds tcp_attempt_limit{2000};
    std::size_t tcp_max_addresses = 4;
};

// One page's running scan.
struct BleScan {
    BleWatchPtr watcher;  // the bridge program in watch mode
    std::string owner;    // the scan id of the page that started it
    std::chrono::steady_clock::time_point last_activity;
};

struct BleScanState {
    std::mutex mutex;
    std::optional<BleScan> scan;
    // Set when a scan request failed half-way through (an exception under
    // the lock); every later scan request is refused.
    bool unusable = false;
};

struct HardwareProbes {
    explicit HardwareProbes(HardwareProbeSettings probe_settings = {})
        : settings(std::move(probe_settings)) {}

    const HardwareProbeSettings settings;
    BleScanState scanner;
    std::atomic_flag probe_lock;  // held for the whole of one BLE inspect or TCP test
};

// The process-wide probes that hardware_api(path, fields) uses.
HardwareProbes& process_hardware_probes();

// The JSON answer or the probe's error text; nothing when the path is none of
// "/api/serial/ports", "/api/ble/scan", "/api/ble/inspect", "/api/tcp/test"
// (the request then goes on to the coordinator).
using HardwareApiResult = std::optional<std::expected<std::string, std::string>>;

// Fields: "target" on every route (missing means empty) and "operation" on
// the scan ("start", "stop", anything else polls). Blocks: a scan request up
// to the watch answer's 5 s (plus ending a stale watch), an inspect as long
// as the bridge program needs, a TCP test about 4 s plus the name lookup.
HardwareApiResult hardware_api(std::string_view path, const FormFields& fields);
HardwareApiResult hardware_api(HardwareProbes& probes, std::string_view path, const FormFields& fields);

}  // namespace xrn
