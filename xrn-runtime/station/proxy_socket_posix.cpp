// Linux sockets of the PROXY listeners.
//
// Listeners and accepted sockets are non-blocking and close-on-exec (child
// processes such as the BLE bridge must not inherit them). SO_REUSEADDR lets
// a listener be bound again right after a TNC loss closed it and its clients,
// whose connections may still sit in TIME_WAIT; it does not let two
// listeners share a port on Linux. Writes to clients go through the TCP
// transport, which sends with MSG_NOSIGNAL.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xrn-runtime/station/proxy.h"

namespace xrn {

namespace {

constexpr int kListenBacklog = 8;

std::string system_text(int error_number) { return std::strerror(error_number); }

}  // namespace

std::expected<ProxyListener, std::string> proxy_socket_listen(const SocketAddress& address) {
    if (address.ipv6) return std::unexpected(system_text(EAFNOSUPPORT));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(system_text(errno));
    ProxyListener listener(fd);
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return std::unexpected(system_text(errno));
    sockaddr_in in4{};
    in4.sin_family = AF_INET;
    std::memcpy(&in4.sin_addr, address.bytes.data(), 4);
    in4.sin_port = htons(address.port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&in4), sizeof in4) != 0) return std::unexpected(system_text(errno));
    if (::listen(fd, kListenBacklog) != 0) return std::unexpected(system_text(errno));
    return listener;
}

std::optional<ProxyAccepted> proxy_socket_accept(const ProxyListener& listener) {
    if (listener.fd() < 0) return std::nullopt;
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    const int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&storage), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    ProxyAccepted accepted;
    accepted.fd = fd;
    if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        accepted.peer.ipv6 = true;
        std::memcpy(accepted.peer.bytes.data(), &in6.sin6_addr, 16);
        accepted.peer.port = ntohs(in6.sin6_port);
    } else if (storage.ss_family == AF_INET) {
        const auto& in4 = reinterpret_cast<const sockaddr_in&>(storage);
        std::memcpy(accepted.peer.bytes.data(), &in4.sin_addr, 4);
        accepted.peer.port = ntohs(in4.sin_port);
    } else {
        // Not an IP peer at all: refuse it like a foreign one.
        accepted.peer.ipv6 = true;
    }
    return accepted;
}

void proxy_socket_close(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace xrn
