// Opening TNCs without stalling the coordinator, and serving open links.
//
// Each interface has a TncConnector. While the interface has no connection
// the station's poll calls `poll_tnc_connector` every cycle: it starts one
// short-lived "kiss-transport-connect" thread per attempt, later picks up the
// thread's outcome (an open link or an error), spaces out the attempts (1 s;
// a BLE interface backs off 1, 2, 4, 8, 16, then 30 s and asks for a fresh
// device search on every second attempt after a failure), and throws away
// outcomes of a generation the interface has since left behind (its
// configuration was restarted).
//
// How a link is opened and how a thread is started are function objects on
// the connector, so tests drive the schedule with a fake opener and pass
// their own clock as `now_ms`. Empty members mean the real transports and a
// real named thread.
//
// The read helpers serve an open link from the coordinator: they write the
// queued frames, read without waiting and cut the bytes into KISS frames.
//
// Threads: the connector and the links belong to the coordinator. An attempt
// thread touches only its copy of the endpoint and opener and its channel's
// sending end; it is never joined.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xrn-engine/kiss.h"
#include "xrn-runtime/base/channel.h"
#include "xrn-runtime/config/interface_spec.h"
#include "xrn-tnc/io_error.h"
#include "xrn-tnc/tnc_link.h"

namespace xrn {

inline constexpr std::string_view kTncWorkerStopped = "TNC connection worker stopped";
inline constexpr std::string_view kTncConnectThreadName = "kiss-transport-connect";
inline constexpr std::uint64_t kTncRetryMs = 1000;
inline constexpr std::uint64_t kTncBleMaxDelayMs = 30000;
inline constexpr std::size_t kTncReadChunk = 4096;
inline constexpr int kTncReadPasses = 4;
// An AX.25 frame needs two addresses and a control byte: 15 bytes at least.
inline constexpr std::size_t kProxyMinFrame = 15;

// Opens a link for the endpoint; `rescan` asks the BLE bridge for a fresh
// device search. Runs on the attempt thread.
using TncOpener = std::function<std::expected<TncLink, IoError>(const TncEndpoint& endpoint, bool rescan)>;

// Starts `body` on a thread of its own named `name`, or gives the error text.
using TncThreadStarter =
    std::function<std::expected<void, std::string>(std::string_view name, std::function<void()> body)>;

// What an attempt thread sends back.
using TncConnectOutcome = std::expected<TncLink, std::string>;

struct TncConnector {
    std::uint64_t attempt_generation = 0;
    std::optional<Receiver<TncConnectOutcome>> result;  // present while an attempt runs
    std::uint64_t generation = 0;
    std::uint64_t next_attempt_ms = 0;
    std::uint32_t failures = 0;  // consecutive failures of a BLE interface
    TncOpener opener;            // empty: the real transports
    TncThreadStarter start_thread;  // empty: a detached named thread
};

enum class TncPollKind : std::uint8_t { Pending, Connected, Failed };

struct TncPoll {
    TncPollKind kind = TncPollKind::Pending;
    std::optional<TncLink> link;  // Connected
    std::string error;            // Failed
};

// The TNC layer's endpoint of a configured interface.
TncEndpoint tnc_endpoint_of(const InterfaceEndpoint& endpoint);

TncPoll poll_tnc_connector(TncConnector& connector, const TncEndpoint& endpoint, std::uint64_t now_ms);

// The body of one attempt thread: opens the endpoint and sends the outcome.
// When nobody listens any more the opened link is dropped (closed). An
// opener that throws ends the thread without an answer.
void tnc_connect_thread(Sender<TncConnectOutcome> result, TncEndpoint endpoint, bool rescan, TncOpener opener);

// The real opener: serial and TCP through the TNC layer; BLE with a forced
// rescan, or after checking the profile (an invalid profile is refused with
// the invalid-input error).
std::expected<TncLink, IoError> tnc_open_endpoint(const TncEndpoint& endpoint, bool rescan);

// Starts a detached thread whose system name is the first 15 characters of
// `name`; the body's exceptions end it quietly.
std::expected<void, std::string> start_named_thread(std::string_view name, std::function<void()> body);

// One cycle's service of an open link: up to four passes of write, read
// (4096 bytes) and decode, stopping after a pass that read nothing. Complete
// data frames are appended to `frames`; each bad escape adds one to
// `invalid_frames` (saturating). The first error ends the call; a read of 0
// bytes is the error "unexpected end of file".
std::expected<void, IoError> read_tnc_input(TncLink& link, std::vector<KissFrame>& frames,
                                            std::uint64_t& invalid_frames);

// One pass over a PROXY client, keeping only data frames of KISS port 0 of
// at least 15 bytes.
std::expected<void, IoError> read_proxy_client(TncLink& client, std::vector<KissFrame>& frames);

// Queues the bytes as one KISS data frame for `kiss_port`.
std::expected<void, IoError> transport_send_frame(TncLink& link, std::uint8_t kiss_port,
                                                  std::span<const std::uint8_t> frame);

// The serial ports present, for the hardware API; an unreadable listing is
// an empty list.
std::vector<std::string> tnc_serial_ports();

}  // namespace xrn
