// The connection worker's schedule and the reading of open links.
//
// Outcomes travel over a channel of capacity 1 whose only sender is the
// attempt thread, so "nothing queued and no sender left" tells a thread that
// died without answering from one that is still busy.
#include "xrn-runtime/station/tnc_connector.h"

#include <algorithm>
#include <array>
#include <limits>

#include "xrn-runtime/config/ble_profile.h"
#include "xrn-tnc/ble_transport.h"
#include "xrn-tnc/serial_port.h"

namespace xrn {

namespace {

// Compares against max - b, which can't wrap, before adding. A wrapped sum would be a small time
// already in the past and would make the next attempt start at once; the largest value merely
// postpones it.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// With 0 to 4 earlier failures the delay is 1000, 2000, 4000, 8000 and 16000 ms; from 5 on, 1000
// << 5 = 32000 is cut to 30000. Capping the shift also keeps it within the width of the type,
// however many failures have piled up.
std::uint64_t ble_delay_ms(std::uint32_t failures) {
    const std::uint32_t shift = std::min<std::uint32_t>(failures, 5);
    return std::min<std::uint64_t>(kTncRetryMs << shift, kTncBleMaxDelayMs);
}

// Turns an outcome of the current generation into a poll result and sets the next attempt time.
// That time is set after a success too, so a link lost at once is not reopened within the same
// second.
TncPoll take_outcome(TncConnector& connector, const TncEndpoint& endpoint, TncConnectOutcome outcome,
                     std::uint64_t now_ms) {
    std::uint64_t delay = kTncRetryMs;
    if (endpoint.transport == TncTransportKind::Ble && !outcome) {
        // The delay is taken before the count goes up, so the first failure waits 1000 ms. The
        // count stops at its maximum; wrapping to 0 would start the back-off afresh.
        delay = ble_delay_ms(connector.failures);
        if (connector.failures != std::numeric_limits<std::uint32_t>::max()) ++connector.failures;
    } else {
        // Failures of serial and TCP endpoints end up here as well, so their count stays 0: they
        // retry at a steady 1 s and are never opened with a rescan.
        connector.failures = 0;
    }
    connector.next_attempt_ms = saturating_add(now_ms, delay);
    TncPoll poll;
    if (outcome) {
        poll.kind = TncPollKind::Connected;
        poll.link = std::move(*outcome);
    } else {
        poll.kind = TncPollKind::Failed;
        poll.error = std::move(outcome.error());
    }
    return poll;
}

// Again stands for an interrupted read: there may still be data, so read_tnc_input goes on, but
// the pass is used up all the same.
enum class Pass { Read, Nothing, Again };

std::expected<Pass, IoError> read_transport_once(TncLink& link, std::vector<KissFrame>& frames,
                                                 std::uint64_t* invalid_frames, bool proxy_client) {
    // Writing comes first, so queued frames go out even when there is nothing to read, and a write
    // error ends the pass before the read.
    if (auto flushed = tnc_flush(link); !flushed) return std::unexpected(flushed.error());
    if (!link.transport) return std::unexpected(io_error(IoErrorKind::NotConnected));
    std::array<std::uint8_t, kTncReadChunk> buffer;
    auto got = link.transport->read(buffer);
    if (!got) {
        if (got.error().kind == IoErrorKind::WouldBlock) return Pass::Nothing;
        if (got.error().kind == IoErrorKind::Interrupted) return Pass::Again;
        return std::unexpected(got.error());
    }
    if (*got == 0) return std::unexpected(io_error(IoErrorKind::UnexpectedEof));
    std::vector<KissItem> items;
    // The decoder belongs to the link, not to this call, so a frame cut in two by the 4096-byte
    // buffer can be completed by a later read.
    kiss_decoder_feed(link.decoder, std::span<const std::uint8_t>(buffer.data(), *got), items);
    for (auto& item : items) {
        if (item.kind == KissItemKind::Frame) {
            if (item.frame.command != KissCommand::Data) continue;
            if (proxy_client && (item.frame.port != 0 || item.frame.data.size() < kProxyMinFrame)) continue;
            // Of the decoder's errors only a bad escape is counted; the others are passed over in
            // silence. read_proxy_client passes a null counter, so nothing is counted there.
            frames.push_back(std::move(item.frame));
        } else if (item.kind == KissItemKind::Error && item.error.code == KissErrorCode::BadEscape &&
                   invalid_frames && *invalid_frames != std::numeric_limits<std::uint64_t>::max()) {
            ++*invalid_frames;
        }
    }
    return Pass::Read;
}

}  // namespace

TncEndpoint tnc_endpoint_of(const InterfaceEndpoint& endpoint) {
    TncEndpoint out;
    switch (endpoint.transport) {
        case InterfaceTransport::tcp: out.transport = TncTransportKind::Tcp; break;
        case InterfaceTransport::ble: out.transport = TncTransportKind::Ble; break;
        case InterfaceTransport::serial: out.transport = TncTransportKind::Serial; break;
    }
    out.text = endpoint.text;
    out.baud = endpoint.baud;
    return out;
}

// Handles a running attempt first and starts a new one only if none is left and the time has come,
// so a connector has at most one current attempt. Starting one returns Pending; its outcome is
// picked up by a later call.
TncPoll poll_tnc_connector(TncConnector& connector, const TncEndpoint& endpoint, std::uint64_t now_ms) {
    if (connector.result) {
        auto received = connector.result->try_recv();
        // Empty means the thread is still busy. The other receive error means that its sender is
        // gone without an answer, which is reported as kTncWorkerStopped and counts as a failed
        // attempt.
        if (!received && received.error() == RecvError::empty) return {};
        TncConnectOutcome outcome =
            received ? std::move(*received) : TncConnectOutcome(std::unexpected(std::string(kTncWorkerStopped)));
        connector.result.reset();
        // An outcome of an older generation changes neither the failure count nor the next attempt
        // time. Control falls through, so the new configuration may get its own attempt in this
        // same call.
        if (connector.attempt_generation == connector.generation) {
            return take_outcome(connector, endpoint, std::move(outcome), now_ms);
        }
        // The interface was restarted meanwhile: a link opened for the old
        // configuration is closed here by going out of scope.
    }
    if (now_ms < connector.next_attempt_ms) return {};
    auto [sender, receiver] = make_channel<TncConnectOutcome>(1);
    // An odd count means a rescan after the first, third and fifth failure in a row; the attempts
    // between use the ordinary way of opening.
    const bool rescan = (connector.failures % 2) == 1;
    auto body = [sender = std::move(sender), endpoint, rescan, opener = connector.opener]() mutable {
        tnc_connect_thread(std::move(sender), std::move(endpoint), rescan, std::move(opener));
    };
    auto started = connector.start_thread ? connector.start_thread(kTncConnectThreadName, std::move(body))
                                          : start_named_thread(kTncConnectThreadName, std::move(body));
    if (!started) {
        // No attempt was made, so the BLE failure count stays as it is and the wait is the flat 1
        // s.
        connector.next_attempt_ms = saturating_add(now_ms, kTncRetryMs);
        return TncPoll{TncPollKind::Failed, std::nullopt, std::move(started.error())};
    }
    // The receiver is stored only once the thread has started. Stored earlier, a failed start
    // would look like a worker that died and be reported a second time.
    connector.result = std::move(receiver);
    connector.attempt_generation = connector.generation;
    return {};
}

void tnc_connect_thread(Sender<TncConnectOutcome> result, TncEndpoint endpoint, bool rescan, TncOpener opener) {
    auto opened = opener ? opener(endpoint, rescan) : tnc_open_endpoint(endpoint, rescan);
    TncConnectOutcome outcome = opened ? TncConnectOutcome(std::move(*opened))
                                       : TncConnectOutcome(std::unexpected(std::move(opened.error().text)));
    // A refused send leaves the outcome here; an open link closes with it.
    result.try_send(std::move(outcome));
}

std::expected<TncLink, IoError> tnc_open_endpoint(const TncEndpoint& endpoint, bool rescan) {
    // A rescan goes straight to the BLE bridge and skips the profile check; without one, an
    // invalid profile never reaches tnc_open.
    if (endpoint.transport == TncTransportKind::Ble) {
        if (rescan) {
            auto transport = ble_open_tnc(endpoint.text, true);
            if (!transport) return std::unexpected(transport.error());
            return tnc_link_new(std::move(*transport));
        }
        if (!ble_profile_is_valid(endpoint.text)) return std::unexpected(io_error(IoErrorKind::InvalidInput));
    }
    return tnc_open(endpoint);
}

std::expected<void, IoError> read_tnc_input(TncLink& link, std::vector<KissFrame>& frames,
                                            std::uint64_t& invalid_frames) {
    // The limit keeps a busy link from holding up the coordinator: one call takes in at most 4 x
    // 4096 = 16384 bytes. Frames decoded before an error stay in `frames`.
    for (int pass = 0; pass < kTncReadPasses; ++pass) {
        auto outcome = read_transport_once(link, frames, &invalid_frames, false);
        if (!outcome) return std::unexpected(outcome.error());
        if (*outcome == Pass::Nothing) break;
    }
    return {};
}

std::expected<void, IoError> read_proxy_client(TncLink& client, std::vector<KissFrame>& frames) {
    auto outcome = read_transport_once(client, frames, nullptr, true);
    if (!outcome) return std::unexpected(outcome.error());
    return {};
}

std::expected<void, IoError> transport_send_frame(TncLink& link, std::uint8_t kiss_port,
                                                  std::span<const std::uint8_t> frame) {
    KissFrame kiss;
    kiss.port = kiss_port;
    kiss.command = KissCommand::Data;
    // The bytes are copied, so the caller's buffer need not outlive the call.
    kiss.data.assign(frame.begin(), frame.end());
    return tnc_queue_frame(link, kiss);
}

std::vector<std::string> tnc_serial_ports() {
    auto ports = list_serial_ports();
    return ports ? std::move(*ports) : std::vector<std::string>{};
}

}  // namespace xrn
