// The link test ("ping") of one TNC interface: whether, and how fast, a
// remote station answers an AX.25 TEST command, or whether our own TEST
// command comes back over a digipeater path (the repeat test).
//
// Each interface holds at most one PingJob. `station_start_link_test` draws
// a fresh 8-byte key, has the terminal session table build the TEST command
// and sends it like every transmitted frame (TNC queue, PROXY clients,
// monitor, counters); a test still running refuses a new one ("Ping busy").
// The receive path offers every decoded frame of the interface to
// `ping_job_offer_frame`, which records a matching answer. `ping_status`
// gives what the API reports for a key. A test runs for 15 s; a job that
// timed out stays until the next start replaces it.
//
// The API command layer checks its own fields first (callsign configured,
// target and path parsed, local and self pings) and builds its answers from
// these results.
//
// Coordinator thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xrn-runtime/base/ax25_frame.h"
#include "xrn-runtime/base/callsign.h"

namespace xrn {

struct Station;

inline constexpr std::uint64_t kPingTimeoutMs = 15000;
inline constexpr std::string_view kPingBusy = "Ping busy";
inline constexpr std::string_view kPingOffline = "TNC interface is offline";
inline constexpr std::string_view kPingInvalidInterface = "Invalid interface";

enum class PingState : std::uint8_t { Empty = 0, Reply = 1, Pending = 2 };

struct PingJob {
    Callsign target;                                 // the own callsign for a repeat test
    std::optional<std::vector<Callsign>> repeat_path;  // present for a repeat test
    std::uint64_t rtt_ms = 0;
    PingState state = PingState::Pending;
    std::array<std::uint8_t, 8> key{};
    std::uint64_t started_ms = 0;
};

// Whether a pending job is still waiting (at most 14999 ms since the start).
bool ping_job_waiting(const PingJob& job, std::uint64_t now_ms);

// Records the frame as the job's answer when it matches; true on a match.
bool ping_job_offer_frame(PingJob& job, const Ax25Frame& frame, const Callsign& own, std::uint64_t now_ms);

// The key as the API shows it: 16 lowercase hexadecimal digits.
std::string ping_key_text(const PingJob& job);

// The job when `key` equals its key text exactly; otherwise none (the test
// is then reported as lost).
const PingJob* ping_job_for_key(const std::optional<PingJob>& job, std::string_view key);

enum class PingStatusWord : std::uint8_t { Lost, Waiting, Timeout, Reply, Empty };

struct PingStatus {
    PingStatusWord word = PingStatusWord::Lost;
    std::optional<std::uint64_t> ms;  // the round-trip time once answered
};

// "lost", "waiting", "timeout", "reply" or "empty".
std::string_view ping_status_word_text(PingStatusWord word);

// The status of the test with `key` on an interface holding `job`.
PingStatus ping_status(const std::optional<PingJob>& job, std::string_view key, std::uint64_t now_ms);

struct PingStarted {
    std::string key;  // ping_key_text of the new job
    bool repeat = false;
};

// Starts a link test on the interface to `target` over `via` (a repeat test
// when `target` is the station's own callsign). Errors: "Invalid interface",
// "TNC interface is offline", "Ping busy", a random-source failure, the
// session table's errors ("AX.25 TEST unavailable", ...) and the TNC queue's
// refusal. Nothing is changed on an error.
std::expected<PingStarted, std::string> station_start_link_test(Station& station, std::size_t interface,
                                                                const Callsign& target,
                                                                std::span<const Callsign> via);

}  // namespace xrn
