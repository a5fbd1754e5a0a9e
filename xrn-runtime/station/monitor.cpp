// Operator-visible line writers. Every line carries the UTC time of day as
// its first word so the monitor reads like a radio log; diagnostics carry it
// in their title with " UTC" so that they can be copied into a report as is.
#include "xrn-runtime/station/monitor.h"

#include <chrono>
#include <cstdio>

namespace xrn {

std::int64_t unix_time_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::string utc_time_of_day(std::int64_t unix_seconds) {
    const std::int64_t of_day = unix_seconds < 0 ? 0 : unix_seconds % 86400;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(of_day / 3600),
                  static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60));
    return buf;
}

void station_log(History& monitor, std::string_view kind, std::string_view text,
                 std::int64_t unix_seconds) {
    std::string line = utc_time_of_day(unix_seconds);
    line += ' ';
    line += text;
    history_push(monitor, kind, line);
}

std::string station_tx_line(std::string_view interface_name, std::string_view text,
                            bool from_proxy) {
    std::string line = from_proxy ? "PROXY [" : "[";
    line += interface_name;
    line += "] ";
    line += text;
    return line;
}

void station_log_tx(History& monitor, std::uint64_t& tx_frames,
                    const std::function<void(std::string_view interface_name)>& count_tx,
                    std::string_view interface_name, std::string_view text, bool from_proxy,
                    std::int64_t unix_seconds) {
    if (tx_frames != UINT64_MAX) ++tx_frames;
    if (count_tx) count_tx(interface_name);
    station_log(monitor, kLogTx, station_tx_line(interface_name, text, from_proxy), unix_seconds);
}

void station_push_ax25_diagnostic(std::deque<Ax25Diagnostics>& diagnostics,
                                  std::string_view title, std::string_view detail,
                                  std::int64_t unix_seconds) {
    while (diagnostics.size() >= kAx25DiagnosticsMax) diagnostics.pop_front();
    std::string full = utc_time_of_day(unix_seconds);
    full += " UTC · ";
    full += title;
    diagnostics.push_back({std::move(full), std::string(detail)});
}

}  // namespace xrn
