// The PROXY's cycle: bind when due, one accept per listener, then each
// client's frames to the TNC and to the other clients.
//
// Client slots are served in order and a client's frames in the order they
// arrived. Every fault of a client ends only that client: its slot is
// emptied (dropping the link closes the socket) and whatever it still had
// to say is dropped.
#include "xrn-runtime/station/proxy.h"

#include <limits>

#include "xrn-runtime/base/ax25_frame.h"
#include "xrn-runtime/station/tnc_connector.h"

namespace xrn {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void bind_listeners(ProxyState& proxy, std::uint16_t port, const std::optional<std::array<std::uint8_t, 4>>& lan,
                    std::uint64_t now_ms) {
    std::vector<SocketAddress> addresses{socket_address_v4(127, 0, 0, 1, port)};
    if (lan) addresses.push_back(socket_address_v4((*lan)[0], (*lan)[1], (*lan)[2], (*lan)[3], port));
    std::vector<ProxyListener> bound;
    for (const auto& address : addresses) {
        auto listener = proxy_socket_listen(address);
        if (!listener) {
            // Listeners bound so far close with `bound`: the PROXY is all or nothing.
            proxy.error = "TNC Proxy " + std::to_string(port) + ": " + listener.error();
            proxy.next_listener_attempt_ms = saturating_add(now_ms, kProxyBindRetryMs);
            return;
        }
        bound.push_back(std::move(*listener));
    }
    proxy.listeners = std::move(bound);
    proxy.error.reset();
}

void accept_clients(ProxyState& proxy) {
    for (const auto& listener : proxy.listeners) {
        auto accepted = proxy_socket_accept(listener);
        if (!accepted) continue;
        if (!proxy_peer_allowed(accepted->peer)) {
            proxy_socket_close(accepted->fd);
            continue;
        }
        std::optional<TncLink>* free_slot = nullptr;
        for (auto& slot : proxy.clients) {
            if (!slot) {
                free_slot = &slot;
                break;
            }
        }
        if (!free_slot) {
            proxy_socket_close(accepted->fd);
            continue;
        }
        // A failed wrap has closed the socket already.
        if (auto link = tnc_wrap_tcp_stream(accepted->fd)) *free_slot = std::move(*link);
    }
}

// Serves one client; its frames go to the TNC and the other clients.
void serve_client(ProxyState& proxy, std::size_t index, TncLink& tnc, std::uint8_t kiss_port,
                  std::vector<std::string>& lines) {
    std::vector<KissFrame> frames;
    if (!read_proxy_client(*proxy.clients[index], frames)) {
        proxy.clients[index].reset();
        return;
    }
    for (const auto& frame : frames) {
        if (frame.data.size() > kProxyMaxClientFrame || tnc_queued_frames(tnc) >= kProxyMaxTncBacklog) {
            proxy.clients[index].reset();
            return;
        }
        if (!transport_send_frame(tnc, kiss_port, frame.data)) {
            proxy.clients[index].reset();
            return;
        }
        lines.push_back(proxy_frame_monitor_text(frame.data));
        proxy_broadcast_frame(proxy, frame.data, index);
    }
}

}  // namespace

void ProxyListener::reset() {
    if (fd_ >= 0) proxy_socket_close(fd_);
    fd_ = -1;
}

void proxy_reset(ProxyState& proxy) {
    proxy.listeners.clear();
    for (auto& client : proxy.clients) client.reset();
    proxy.error.reset();
    proxy.next_listener_attempt_ms = 0;
}

std::vector<std::string> proxy_poll(ProxyState& proxy, std::uint16_t proxy_port,
                                    const std::optional<std::array<std::uint8_t, 4>>& lan,
                                    std::uint64_t now_ms, TncLink& tnc, std::uint8_t kiss_port) {
    if (proxy.listeners.empty() && now_ms >= proxy.next_listener_attempt_ms) {
        bind_listeners(proxy, proxy_port, lan, now_ms);
    }
    accept_clients(proxy);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < proxy.clients.size(); ++i) {
        if (proxy.clients[i]) serve_client(proxy, i, tnc, kiss_port, lines);
    }
    return lines;
}

bool proxy_broadcast_frame(ProxyState& proxy, std::span<const std::uint8_t> frame,
                           std::optional<std::size_t> skip) {
    bool taken = false;
    KissFrame kiss;
    kiss.port = 0;
    kiss.command = KissCommand::Data;
    kiss.data.assign(frame.begin(), frame.end());
    for (std::size_t i = 0; i < proxy.clients.size(); ++i) {
        auto& client = proxy.clients[i];
        if (!client || (skip && *skip == i)) continue;
        if (tnc_queue_frame(*client, kiss)) {
            taken = true;
        } else {
            client.reset();
        }
    }
    return taken;
}

std::size_t proxy_client_count(const ProxyState& proxy) {
    std::size_t count = 0;
    for (const auto& client : proxy.clients) count += client.has_value();
    return count;
}

bool proxy_peer_allowed(const SocketAddress& peer) {
    if (peer.ipv6) return false;
    const std::uint8_t a = peer.bytes[0];
    const std::uint8_t b = peer.bytes[1];
    return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

std::string proxy_frame_monitor_text(std::span<const std::uint8_t> frame) {
    const std::string length = std::to_string(frame.size());
    auto decoded = decode_frame(frame, false);
    if (!decoded) return "[KISS DATA] " + length + " B";
    if (control_is_unnumbered(decoded->control)) return ax25_frame_monitor_line(*decoded);
    return fmt_callsign(decoded->source) + " > " + fmt_callsign(decoded->destination) + " [AX.25] " + length + " B";
}

}  // namespace xrn
