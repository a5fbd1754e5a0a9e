// The PROXY of a TNC interface: a KISS-over-TCP port through which other
// programs on this computer (or the local network) share the TNC.
//
// Each interface with a proxy port owns a ProxyState. While the interface
// has a connection the receive path calls `proxy_poll` once a cycle: it binds
// the listeners (127.0.0.1 and, when configured, one LAN address; a failed
// bind is retried every 5 s), accepts at most one waiting client per
// listener, and serves every client. A client is a TncLink over its TCP
// socket and speaks KISS port 0: its data frames go to the TNC on the
// interface's KISS port and to every other client; what the TNC receives and
// what the station sends reach every client through `proxy_broadcast_frame`.
// Only loopback and private IPv4 peers are taken, at most 8 at a time.
//
// A client that misbehaves (a frame over 4096 bytes, a TNC queue already 8
// frames deep, a refused queue, a read or write error) is disconnected; the
// TNC and the other clients never notice.
//
// Listening sockets and accepting are the platform's (proxy_socket_posix.cpp
// on Linux): non-blocking, close-on-exec, SO_REUSEADDR so that a listener can
// be bound again at once after a TNC loss closed its clients.
//
// Thread safety: none; coordinator thread only. Nothing here waits.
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

#include "xrn-runtime/station/socket_address.h"
#include "xrn-tnc/tnc_link.h"

namespace xrn {

inline constexpr std::size_t kProxyClientSlots = 8;
inline constexpr std::size_t kProxyMaxClientFrame = 4096;
// A client whose frame finds this many frames already waiting for the TNC
// is disconnected instead of filling the TNC's queue.
inline constexpr std::size_t kProxyMaxTncBacklog = 8;
inline constexpr std::uint64_t kProxyBindRetryMs = 5000;

// A listening socket; closed when dropped.
class ProxyListener {
public:
    ProxyListener() = default;
    explicit ProxyListener(int fd) : fd_(fd) {}
    ProxyListener(ProxyListener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ProxyListener& operator=(ProxyListener&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ProxyListener(const ProxyListener&) = delete;
    ProxyListener& operator=(const ProxyListener&) = delete;
    ~ProxyListener() { reset(); }

    int fd() const { return fd_; }
    void reset();

private:
    int fd_ = -1;
};

struct ProxyState {
    std::vector<ProxyListener> listeners;  // empty while none is bound
    std::array<std::optional<TncLink>, kProxyClientSlots> clients;
    std::optional<std::string> error;  // "TNC Proxy {port}: {error}" of the last failed bind
    std::uint64_t next_listener_attempt_ms = 0;
};

// Closes the listeners and clients and clears the error and the next attempt.
void proxy_reset(ProxyState& proxy);

// One cycle of the PROXY of an interface that has a connection: bind when
// due, accept, and serve each client. Client frames are queued on `tnc` for
// `kiss_port` and passed to the other clients; the result holds one monitor
// text per such frame, for the station's "tx" lines.
std::vector<std::string> proxy_poll(ProxyState& proxy, std::uint16_t proxy_port,
                                    const std::optional<std::array<std::uint8_t, 4>>& lan,
                                    std::uint64_t now_ms, TncLink& tnc, std::uint8_t kiss_port);

// Queues the frame for KISS port 0 on every client but `skip`; a client
// whose queue refuses it is closed. True when at least one client took it.
// The bytes go out with that client's next poll.
bool proxy_broadcast_frame(ProxyState& proxy, std::span<const std::uint8_t> frame,
                           std::optional<std::size_t> skip = std::nullopt);

std::size_t proxy_client_count(const ProxyState& proxy);

// Whether a peer may use the PROXY: IPv4 in 10/8, 127/8, 172.16/12 or
// 192.168/16. IPv6 peers never may.
bool proxy_peer_allowed(const SocketAddress& peer);

// The monitor text of a frame a client sent: "[KISS DATA] {n} B" when it
// does not decode (modulo 8), "{source} > {destination} [AX.25] {n} B" for
// an I or S frame, the frame's monitor line for a U frame.
std::string proxy_frame_monitor_text(std::span<const std::uint8_t> frame);

// Platform layer (proxy_socket_posix.cpp).

struct ProxyAccepted {
    int fd = -1;  // owned by the caller: a TncLink takes it, or proxy_socket_close
    SocketAddress peer;
};

// A non-blocking, close-on-exec listener on the address; the error is the
// system's text alone.
std::expected<ProxyListener, std::string> proxy_socket_listen(const SocketAddress& address);

// One waiting connection, accepted non-blocking and close-on-exec; nothing
// when none waits or the accept failed.
std::optional<ProxyAccepted> proxy_socket_accept(const ProxyListener& listener);

void proxy_socket_close(int fd);

}  // namespace xrn
