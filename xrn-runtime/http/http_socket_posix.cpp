// Linux sockets for the HTTP server.
//
// The listener is non-blocking and close-on-exec (child processes must not
// inherit it); accepted sockets are close-on-exec too. A connection is put in
// blocking mode with a send time-out, and reads wait in poll() up to the
// caller's deadline, so one clock bounds every wait. Sends use MSG_NOSIGNAL:
// a peer that went away is an error, not a signal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "xrn-runtime/http/http_socket.h"

namespace xrn {
namespace {

// strerror_r comes in two shapes (GNU and XSI); both give the text here.
[[maybe_unused]] std::string strerror_result(int, const char* buffer) { return buffer; }
// The GNU form may return a pointer to a fixed text and leave the buffer untouched, so this
// overload trusts the returned pointer; the XSI form returns an int and fills the buffer.
[[maybe_unused]] std::string strerror_result(const char* text, const char*) { return text; }

// The return type of strerror_r picks the overload at compile time. The buffer starts zeroed, so
// it holds a terminated text even if the call writes nothing.
std::string system_error_text(int error_number) {
    char buffer[256] = {};
    return strerror_result(strerror_r(error_number, buffer, sizeof buffer), buffer);
}

// Any family but AF_INET6 is read as IPv4, which fits the sockets that http_bind_listener creates.
// Address bytes stay in network order and only the port is swapped; an IPv4 address fills just the
// first 4 bytes.
SocketAddress from_sockaddr(const sockaddr_storage& storage) {
    SocketAddress address;
    if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        address.ipv6 = true;
        std::memcpy(address.bytes.data(), &in6.sin6_addr, 16);
        address.port = ntohs(in6.sin6_port);
    } else {
        const auto& in4 = reinterpret_cast<const sockaddr_in&>(storage);
        std::memcpy(address.bytes.data(), &in4.sin_addr, 4);
        address.port = ntohs(in4.sin_port);
    }
    return address;
}

// The returned length is the one bind() needs for the chosen family, not the size of the whole
// storage. Port 0 stays 0 and leaves the choice to the system.
socklen_t to_sockaddr(const SocketAddress& address, sockaddr_storage& storage) {
    // Clears the members that are not set below, such as the IPv6 scope id, which bind() would
    // otherwise read as leftover stack bytes.
    std::memset(&storage, 0, sizeof storage);
    if (address.ipv6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, address.bytes.data(), 16);
        in6.sin6_port = htons(address.port);
        return sizeof in6;
    }
    auto& in4 = reinterpret_cast<sockaddr_in&>(storage);
    in4.sin_family = AF_INET;
    std::memcpy(&in4.sin_addr, address.bytes.data(), 4);
    in4.sin_port = htons(address.port);
    return sizeof in4;
}

// Reads the present flags first so that the other ones survive, and skips the second system call
// when the mode is already right.
std::expected<void, std::string> set_nonblocking_flag(int fd, bool nonblocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return std::unexpected(system_error_text(errno));
    const int wanted = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && fcntl(fd, F_SETFL, wanted) < 0) {
        return std::unexpected(system_error_text(errno));
    }
    return {};
}

// Rounds up: with 0.4 ms left, rounding down would give poll() a zero wait and make read() spin
// until the deadline. The cap of one hour keeps the value within an int; read() loops, so a later
// deadline still holds.
int poll_milliseconds(HttpClock::duration remaining) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60 * 60 * 1000));
}

// Owns its descriptor. Copying is deleted because two objects would close the same number, and the
// second close could hit an unrelated descriptor opened in between.
class PosixConnection final : public HttpConnection {
public:
    explicit PosixConnection(int fd) : fd_(fd) {}
    ~PosixConnection() override {
        if (fd_ >= 0) ::close(fd_);
    }
    PosixConnection(const PosixConnection&) = delete;
    PosixConnection& operator=(const PosixConnection&) = delete;

    // Must run before write(): the send time-out only means something in blocking mode, since a
    // non-blocking send gives up at once when the buffer is full.
    std::expected<void, std::string> prepare(std::chrono::milliseconds io_timeout) override {
        if (auto ok = set_nonblocking_flag(fd_, false); !ok) return ok;
        timeval tv{};
        // Splits the time into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
        // To the kernel a value of zero means no time-out at all.
        tv.tv_sec = static_cast<time_t>(io_timeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((io_timeout.count() % 1000) * 1000);
        if (setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0 ||
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0) {
            return std::unexpected(system_error_text(errno));
        }
        return {};
    }

    // The deadline is a fixed point in time, so interrupts and false wake-ups do not extend the
    // wait. A deadline already past gives timed_out even if bytes are waiting. `size` must be
    // above 0, because recv() returns 0 for an empty buffer and that would look like the end of
    // the stream.
    HttpReadResult read(char* buffer, std::size_t size, HttpClock::time_point deadline) override {
        for (;;) {
            const auto remaining = deadline - HttpClock::now();
            if (remaining <= HttpClock::duration::zero()) {
                return {HttpReadStatus::timed_out, 0, system_error_text(ETIMEDOUT)};
            }
            // poll() also wakes for a hang-up or a socket error; the recv() below then tells
            // which, so revents is not examined.
            pollfd entry{fd_, POLLIN, 0};
            const int ready = ::poll(&entry, 1, poll_milliseconds(remaining));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return {HttpReadStatus::failed, 0, system_error_text(errno)};
            }
            if (ready == 0) continue;  // the loop head decides whether time is up
            // The socket is in blocking mode and poll() can report readiness that is gone by now.
            // MSG_DONTWAIT turns that case into EAGAIN and another round instead of a wait past
            // the deadline.
            const ssize_t got = ::recv(fd_, buffer, size, MSG_DONTWAIT);
            if (got > 0) return {HttpReadStatus::data, static_cast<std::size_t>(got), {}};
            if (got == 0) return {HttpReadStatus::end_of_stream, 0, {}};
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return {HttpReadStatus::failed, 0, system_error_text(errno)};
        }
    }

    // send() may take only part of the text, so the view shrinks by what was taken: of 10000 bytes
    // with 4096 sent, 5904 remain. Empty text succeeds without a system call.
    std::expected<void, std::string> write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) continue;
                // SO_SNDTIMEO expired without progress.
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    return std::unexpected(system_error_text(ETIMEDOUT));
                }
                return std::unexpected(system_error_text(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return {};
    }

    // Half-closes and reads away what the peer still sends, for at most 1 s
    // and 1 MiB (a refused large upload, for example).
    void linger() override {
        // Ends the sending side after the queued answer, so the peer sees a complete response
        // while this side can still read. If that fails, there is nothing left to wait for.
        if (::shutdown(fd_, SHUT_WR) < 0) return;
        // 1048576 bytes, tested before each read, so the last read can pass it by up to 4095
        // bytes.
        constexpr std::size_t kMaxDrained = 1 << 20;
        const auto deadline = HttpClock::now() + std::chrono::seconds(1);
        char scratch[4096];
        std::size_t drained = 0;
        while (drained < kMaxDrained) {
            const auto remaining = deadline - HttpClock::now();
            if (remaining <= HttpClock::duration::zero()) return;
            pollfd entry{fd_, POLLIN, 0};
            const int ready = ::poll(&entry, 1, poll_milliseconds(remaining));
            if (ready < 0 && errno == EINTR) continue;
            // Unlike in read(), a result of 0 ends the loop: poll() was given all the remaining
            // time.
            if (ready <= 0) return;
            const ssize_t got = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
            if (got == 0) return;
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return;
            }
            drained += static_cast<std::size_t>(got);
        }
    }

private:
    int fd_;
};

// Owns the listening descriptor. The local address is recorded at construction, so local_address()
// needs no system call and cannot fail.
class PosixListener final : public HttpListener {
public:
    PosixListener(int fd, SocketAddress local) : fd_(fd), local_(local) {}
    ~PosixListener() override { ::close(fd_); }
    PosixListener(const PosixListener&) = delete;
    PosixListener& operator=(const PosixListener&) = delete;

    std::expected<void, std::string> set_nonblocking() override {
        return set_nonblocking_flag(fd_, true);
    }

    HttpAcceptResult accept() override {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            return {HttpAcceptStatus::accepted, std::make_unique<PosixConnection>(fd), {}};
        }
        // Saved at once, because later calls may overwrite errno.
        const int error_number = errno;
        // The ordinary idle case carries no error text; every other error is sorted by
        // http_accept_error_status and keeps its text.
        if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
            return {HttpAcceptStatus::would_block, nullptr, {}};
        }
        return {http_accept_error_status(error_number), nullptr, system_error_text(error_number)};
    }

    // The result of poll() is ignored: after a time-out, a signal or an error the next accept()
    // reports the real state. A negative time-out would wait without limit.
    void wait_readable(std::chrono::milliseconds timeout) override {
        pollfd entry{fd_, POLLIN, 0};
        (void)::poll(&entry, 1, static_cast<int>(timeout.count()));
    }

    SocketAddress local_address() const override { return local_; }

private:
    int fd_;
    SocketAddress local_;
};

}  // namespace

// Linux reports network errors pending on a new connection through accept itself, which is why
// codes such as EHOSTUNREACH appear here. EWOULDBLOCK has no label because it equals EAGAIN on
// Linux and a repeated value would not compile.
HttpAcceptStatus http_accept_error_status(int error_number) {
    switch (error_number) {
    // The listener itself is unusable.
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EOPNOTSUPP:
    case EFAULT:
        return HttpAcceptStatus::failed;
    // A connection that went away before it was taken, a signal, a firewall
    // refusal, or a network error already pending on the new connection:
    // the next connection is unaffected.
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ETIMEDOUT:
        return HttpAcceptStatus::would_block;
    // Out of descriptors or memory, and anything unforeseen: pause, then retry.
    default:
        // With EMFILE, for example, the waiting connection stays in the queue and keeps the
        // listener readable, so an immediate retry would spin.
        return HttpAcceptStatus::back_off;
    }
}

// Until the PosixListener takes over the descriptor at the end, each failing step has to close it
// before returning.
std::expected<std::unique_ptr<HttpListener>, std::string> http_bind_listener(
    const SocketAddress& address) {
    const int fd = ::socket(address.ipv6 ? AF_INET6 : AF_INET,
                            SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    sockaddr_storage storage;
    const socklen_t length = to_sockaddr(address, storage);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) < 0 ||
        ::listen(fd, SOMAXCONN) < 0) {
        // close() may change errno, so the cause is kept first.
        const int error_number = errno;
        ::close(fd);
        return std::unexpected(system_error_text(error_number));
    }
    sockaddr_storage local{};
    socklen_t local_length = sizeof local;
    // After binding to port 0, only the system knows the chosen port; asking here lets
    // local_address() report the real one.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) < 0) {
        const int error_number = errno;
        ::close(fd);
        return std::unexpected(system_error_text(error_number));
    }
    return std::make_unique<PosixListener>(fd, from_sockaddr(local));
}

std::expected<std::unique_ptr<HttpListener>, std::string> http_bind_loopback_listener() {
    return http_bind_listener(socket_address_v4(127, 0, 0, 1, 0));
}

// The descriptor's blocking mode and time-outs stay as they are until prepare() runs.
std::unique_ptr<HttpConnection> http_connection_from_descriptor(int descriptor) {
    return std::make_unique<PosixConnection>(descriptor);
}

}  // namespace xrn
