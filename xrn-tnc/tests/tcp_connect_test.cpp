// The shared TCP steps: "host:port" texts resolve (IPv4 and bracketed IPv6)
// and the connected socket is non-blocking and close-on-exec, so that a
// child process started meanwhile never holds a station's connection.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "xrn-tnc/tcp_connect.h"

namespace xrn {
namespace {

// A listening socket on the loopback address of `family`, port picked by
// the system; fd stays -1 where the family is not available.
struct Listener {
  explicit Listener(int family) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a;
    }
    auto* sa = reinterpret_cast<sockaddr*>(&storage);
    if (::bind(fd, sa, length) != 0 || ::listen(fd, 4) != 0 || ::getsockname(fd, sa, &length) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(sa)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(sa)->sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  int port = 0;
};

TEST(TcpConnect, ResolvedAddressConnectsNonBlockingAndCloseOnExec) {
  struct Case {
    int family;
    const char* host;
  } cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET6, "[::1]"}};
  for (const Case& c : cases) {
    Listener listener(c.family);
    if (listener.fd < 0) continue;  // no IPv6 on this machine
    const std::string text = std::string(c.host) + ":" + std::to_string(listener.port);
    auto addresses = tcp_resolve(text);
    ASSERT_TRUE(addresses.has_value()) << text << ": " << addresses.error().text;
    ASSERT_FALSE(addresses->empty()) << text;
    EXPECT_EQ(addresses->front().family, c.family) << text;

    auto fd = tcp_connect_socket(addresses->front(),
                                 std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(fd.has_value()) << text << ": " << fd.error().text;
    EXPECT_NE(::fcntl(*fd, F_GETFL) & O_NONBLOCK, 0) << text;
    EXPECT_NE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0) << text;
    const int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(accepted, 0) << text;
    if (accepted >= 0) ::close(accepted);
    ::close(*fd);
  }
}

}  // namespace
}  // namespace xrn
