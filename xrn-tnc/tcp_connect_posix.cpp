// Name lookup and connect on POSIX sockets: getaddrinfo for the lookup, a
// non-blocking connect waited for with poll until the deadline. Sockets are
// close-on-exec so that a child process started meanwhile never inherits
// one.
#include "xrn-tnc/tcp_connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace xrn {
namespace {

using Clock = std::chrono::steady_clock;

struct HostPort {
  std::string host;
  std::string port;
};

std::expected<HostPort, IoError> split_host_port(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return std::unexpected(io_error(IoErrorKind::InvalidInput, "invalid socket address"));
  }
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);  // [::1]:8001
  }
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
  if (!ok || value > 65535) {
    return std::unexpected(io_error(IoErrorKind::InvalidInput, "invalid port value"));
  }
  // The resolver gets the plain number, whatever the text's spelling.
  return HostPort{std::string(host), std::to_string(value)};
}

}  // namespace

std::expected<std::vector<TcpAddress>, IoError> tcp_resolve(std::string_view host_port) {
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
    text += rc == EAI_SYSTEM ? io_error_from_errno(errno).text : ::gai_strerror(rc);
    return std::unexpected(io_error(IoErrorKind::Other, std::move(text)));
  }
  std::vector<TcpAddress> addresses;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    TcpAddress address;
    if (ai->ai_addrlen > address.bytes.size()) continue;
    address.family = ai->ai_family;
    address.socktype = ai->ai_socktype;
    address.protocol = ai->ai_protocol;
    address.length = ai->ai_addrlen;
    std::memcpy(address.bytes.data(), ai->ai_addr, ai->ai_addrlen);
    addresses.push_back(address);
  }
  ::freeaddrinfo(list);
  return addresses;
}

std::expected<int, IoError> tcp_connect_socket(const TcpAddress& address, Clock::time_point deadline) {
  const int fd = ::socket(address.family, address.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.protocol);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  const auto fail = [fd](IoError error) -> std::expected<int, IoError> {
    ::close(fd);
    return std::unexpected(std::move(error));
  };
  const auto* sa = reinterpret_cast<const sockaddr*>(address.bytes.data());
  if (::connect(fd, sa, static_cast<socklen_t>(address.length)) == 0) return fd;
  if (errno != EINPROGRESS && errno != EINTR) return fail(io_error_from_errno(errno));
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return fail(io_error_from_errno(errno));
    if (rc == 0) break;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) return fd;
    return fail(io_error_from_errno(err));
  }
  return fail(io_error(IoErrorKind::TimedOut, "connection timed out"));
}

}  // namespace xrn
