// KISS-over-TCP peers played by the tests: a TNC stand-in that the station
// connects to, and a client that connects to a station's PROXY port. Both
// are non-blocking and sit on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "xrn-engine/kiss.h"

namespace xrn::kiss_peers {

// A port that was free a moment ago. It is drawn below the system's
// ephemeral range, so that no port-0 listener or outgoing connection of a
// test running alongside can take it before the PROXY binds it.
inline std::uint16_t free_port() {
    unsigned low = 32768, high = 60999;
    if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%u %u", &low, &high) != 2) low = 32768;
        std::fclose(range);
    }
    std::random_device random;
    for (int attempt = 0; attempt < 200 && low > 11024; ++attempt) {
        const auto port = static_cast<std::uint16_t>(10000 + random() % (low - 10000));
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (free) return port;
    }
    // No room below the range: any port the system hands out.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Data frames (port and bytes) in a KISS byte stream.
inline std::vector<KissFrame> kiss_frames_in(std::span<const std::uint8_t> bytes) {
    KissDecoder decoder = kiss_decoder_new(false, kKissLinkMaxLen);
    std::vector<KissItem> items;
    kiss_decoder_feed(decoder, bytes, items);
    std::vector<KissFrame> frames;
    for (auto& item : items) {
        if (item.kind == KissItemKind::Frame) frames.push_back(std::move(item.frame));
    }
    return frames;
}

// One TCP stream end: sends KISS, collects what arrives, notices the end.
class KissStream {
public:
    KissStream() = default;
    explicit KissStream(int fd) : fd_(fd) {}
    KissStream(KissStream&& other) noexcept : fd_(other.fd_), received_(std::move(other.received_)), ended_(other.ended_) {
        other.fd_ = -1;
    }
    KissStream& operator=(KissStream&& other) noexcept {
        if (this != &other) {
            close_now();
            fd_ = other.fd_;
            other.fd_ = -1;
            received_ = std::move(other.received_);
            ended_ = other.ended_;
        }
        return *this;
    }
    ~KissStream() { close_now(); }

    // A client of 127.0.0.1:port; invalid() when the connect was refused.
    static KissStream connect_to(std::uint16_t port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return KissStream();
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        return KissStream(fd);
    }

    bool valid() const { return fd_ >= 0; }
    bool ended() const { return ended_; }

    void send_bytes(std::span<const std::uint8_t> bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void send_kiss(std::span<const std::uint8_t> frame, std::uint8_t port = 0) {
        send_bytes(*kiss_encode_data(port, frame));
    }

    // Reads what is waiting; a read of 0 bytes or a reset marks the end.
    void pump() {
        if (fd_ < 0 || ended_) return;
        std::uint8_t buffer[8192];
        for (;;) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                received_.insert(received_.end(), buffer, buffer + n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended_ = true;
            return;
        }
    }
    std::vector<KissFrame> frames() const { return kiss_frames_in(received_); }
    const std::vector<std::uint8_t>& received() const { return received_; }

    void close_now() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::vector<std::uint8_t> received_;
    bool ended_ = false;
};

// A KISS TNC on 127.0.0.1 that accepts one station at a time.
class KissStandIn {
public:
    KissStandIn() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~KissStandIn() { close(listener_); }
    std::uint16_t port() const { return port_; }
    bool connected() const { return client_.valid() && !client_.ended(); }
    KissStream& client() { return client_; }

    // Accepts a waiting station (after a lost one) and reads what it sent.
    void pump() {
        if (!client_.valid() || client_.ended()) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) client_ = KissStream(fd);
        }
        client_.pump();
    }
    void drop_station() { client_.close_now(); }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    KissStream client_;
};

}  // namespace xrn::kiss_peers
