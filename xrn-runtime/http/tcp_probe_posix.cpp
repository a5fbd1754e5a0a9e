// TCP test connections on POSIX sockets: getaddrinfo for the lookup, a
// non-blocking connect waited for with poll for the time-out. Sockets are
// close-on-exec so that a bridge child started meanwhile never inherits one.
#include "xrn-runtime/http/tcp_probe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace xrn {
namespace {

std::string system_text(int err) { return std::strerror(err); }

struct HostPort {
    std::string host;
    std::string port;
};

std::expected<HostPort, std::string> split_host_port(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected("invalid socket address");
    std::string_view host = text.substr(0, colon);
    std::string_view port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (!port.empty() && port.front() == '+') port.remove_prefix(1);
    unsigned value = 0;
    bool ok = !port.empty();
    for (char c : port) {
        if (c < '0' || c > '9' || value > 65535) {
            ok = false;
            break;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (!ok || value > 65535) return std::unexpected("invalid port value");
    return HostPort{std::string(host), std::to_string(value)};
}

}  // namespace

std::expected<std::vector<TcpProbeAddress>, std::string> tcp_probe_resolve(std::string_view host_port) {
    auto hp = split_host_port(host_port);
    if (!hp) return std::unexpected(std::move(hp.error()));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(hp->host.c_str(), hp->port.c_str(), &hints, &list);
    if (rc != 0) {
        std::string text = "failed to lookup address information: ";
        text += rc == EAI_SYSTEM ? system_text(errno) : ::gai_strerror(rc);
        return std::unexpected(std::move(text));
    }
    std::vector<TcpProbeAddress> addresses;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        TcpProbeAddress address;
        if (ai->ai_addrlen > address.bytes.size()) continue;
        address.family = ai->ai_family;
        address.length = ai->ai_addrlen;
        std::memcpy(address.bytes.data(), ai->ai_addr, ai->ai_addrlen);
        addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    return addresses;
}

std::expected<void, std::string> tcp_probe_connect(const TcpProbeAddress& address,
                                                   std::chrono::milliseconds timeout) {
    const int fd = ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(system_text(errno));
    const auto fail = [fd](int err) -> std::expected<void, std::string> {
        ::close(fd);
        return std::unexpected(system_text(err));
    };
    const auto* sa = reinterpret_cast<const sockaddr*>(address.bytes.data());
    if (::connect(fd, sa, static_cast<socklen_t>(address.length)) == 0) {
        ::close(fd);
        return {};
    }
    if (errno != EINPROGRESS && errno != EINTR) return fail(errno);
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail(ETIMEDOUT);
        pollfd p{fd, POLLOUT, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return fail(errno);
        if (rc == 0) return fail(ETIMEDOUT);
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) return fail(err);
        ::close(fd);
        return {};
    }
}

}  // namespace xrn
