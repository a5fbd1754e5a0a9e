// TCP transports on POSIX sockets.
//
// Connecting resolves the name first (outside the deadline), then tries the
// addresses in the resolver's order with one 1 s deadline shared by all of
// them (the steps themselves are in tcp_connect_posix.cpp). Sockets are
// close-on-exec, non-blocking and TCP_NODELAY (KISS frames are small and the
// link engine's timers assume they leave at once); writes use MSG_NOSIGNAL so
// that a peer that went away gives EPIPE rather than a signal.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "xrn-tnc/tcp_connect.h"
#include "xrn-tnc/tcp_socket.h"

namespace xrn {
namespace {

using Clock = std::chrono::steady_clock;

class TcpStream final : public TncTransport {
 public:
  explicit TcpStream(int fd) : fd_(fd) {}
  ~TcpStream() override { ::close(fd_); }

  TncTransportKind kind() const override { return TncTransportKind::Tcp; }

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    if (buffer.empty()) return 0;
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::unexpected(io_error_from_errno(errno));
    return static_cast<std::size_t>(n);
  }

  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    if (bytes.empty()) return 0;
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) return std::unexpected(io_error_from_errno(errno));
    return static_cast<std::size_t>(n);
  }

 private:
  int fd_;
};

std::expected<void, IoError> set_nodelay(int fd) {
  const int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    return std::unexpected(io_error_from_errno(errno));
  }
  return {};
}

}  // namespace

std::expected<TncTransportPtr, IoError> tcp_connect(std::string_view host_port) {
  auto addresses = tcp_resolve(host_port);
  if (!addresses) return std::unexpected(std::move(addresses.error()));

  IoError kept = io_error(IoErrorKind::InvalidInput, std::string(kNoTncAddress));
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
  for (const TcpAddress& address : *addresses) {
    if (deadline - Clock::now() <= Clock::duration::zero()) break;
    auto fd = tcp_connect_socket(address, deadline);
    if (!fd) {
      kept = std::move(fd.error());
      continue;
    }
    // Already non-blocking from the connect; TCP_NODELAY is what is left.
    if (auto nd = set_nodelay(*fd); !nd) {
      ::close(*fd);
      return std::unexpected(std::move(nd.error()));
    }
    return std::make_unique<TcpStream>(*fd);
  }
  return std::unexpected(std::move(kept));
}

std::expected<TncTransportPtr, IoError> tcp_stream_transport(int socket_fd) {
  if (socket_fd < 0) return std::unexpected(io_error(IoErrorKind::InvalidInput));
  const int flags = ::fcntl(socket_fd, F_GETFL);
  if (flags < 0 || ::fcntl(socket_fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(socket_fd);
    return std::unexpected(io_error_from_errno(err));
  }
  if (auto nd = set_nodelay(socket_fd); !nd) {
    ::close(socket_fd);
    return std::unexpected(std::move(nd.error()));
  }
  // The station starts child processes; an inherited client socket would
  // keep the connection open behind its back.
  const int fd_flags = ::fcntl(socket_fd, F_GETFD);
  if (fd_flags >= 0) ::fcntl(socket_fd, F_SETFD, fd_flags | FD_CLOEXEC);
  return std::make_unique<TcpStream>(socket_fd);
}

}  // namespace xrn
