// POSIX side of the end-to-end helpers: the KISS air's sockets and poll
// loop, the HTTP client and the station process.
#include "xrn-runtime/tests/support/e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>

extern char** environ;

namespace xrn::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kFend = 0xC0;
constexpr std::uint8_t kFesc = 0xDB;
constexpr std::uint8_t kTfend = 0xDC;
constexpr std::uint8_t kTfesc = 0xDD;

void send_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return;  // the peer is gone; its reader notices
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

struct AirClient {
    int fd = -1;
    std::vector<std::uint8_t> partial;  // bytes since the last FEND
    std::deque<std::pair<Clock::time_point, std::vector<std::uint8_t>>> outbox;
    Clock::time_point last_delivery{};
};

std::vector<std::uint8_t> unescape(const std::vector<std::uint8_t>& escaped) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == kFesc && i + 1 < escaped.size()) {
            ++i;
            out.push_back(escaped[i] == kTfend ? kFend : escaped[i] == kTfesc ? kFesc : escaped[i]);
        } else {
            out.push_back(escaped[i]);
        }
    }
    return out;
}

}  // namespace

KissAir::KissAir(KissAirOptions options) : options_(options) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
}

KissAir::~KissAir() {
    const char byte = 'x';
    if (wake_[1] >= 0) (void)!::write(wake_[1], &byte, 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

std::vector<std::vector<std::uint8_t>> KissAir::heard() const {
    std::lock_guard lock(heard_mutex_);
    return heard_;
}

void KissAir::run() {
    std::mt19937 random(options_.seed);
    std::vector<AirClient> clients;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({listener_, POLLIN, 0});
        for (const auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 5);
        if (fds[0].revents) break;
        const std::size_t polled = clients.size();  // a client accepted below was not polled
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                clients.push_back(AirClient{fd, {}, {}, {}});
                clients_ = clients.size();
            }
        }
        std::vector<std::size_t> gone;
        for (std::size_t i = 0; i < polled; ++i) {
            if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            std::uint8_t buffer[4096];
            const ssize_t n = ::recv(clients[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                gone.push_back(i);
                continue;
            }
            for (ssize_t k = 0; k < n; ++k) {
                const std::uint8_t byte = buffer[k];
                if (byte != kFend) {
                    clients[i].partial.push_back(byte);
                    continue;
                }
                if (clients[i].partial.empty()) continue;
                std::vector<std::uint8_t> escaped = std::move(clients[i].partial);
                clients[i].partial.clear();
                {
                    std::lock_guard lock(heard_mutex_);
                    heard_.push_back(unescape(escaped));
                }
                if (options_.drop_percent > 0 && random() % 100 < options_.drop_percent) {
                    ++dropped_;
                    continue;
                }
                ++relayed_;
                const auto delay = std::chrono::milliseconds(
                    options_.max_delay_ms == 0 ? 0 : random() % (options_.max_delay_ms + 1));
                std::vector<std::uint8_t> wire;
                wire.reserve(escaped.size() + 2);
                wire.push_back(kFend);
                wire.insert(wire.end(), escaped.begin(), escaped.end());
                wire.push_back(kFend);
                for (std::size_t j = 0; j < clients.size(); ++j) {
                    if (j == i) continue;
                    auto at = std::max(Clock::now() + delay, clients[j].last_delivery);
                    clients[j].last_delivery = at;
                    clients[j].outbox.emplace_back(at, wire);
                }
            }
        }
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
            ::close(clients[*it].fd);
            clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        clients_ = clients.size();
        const auto now = Clock::now();
        for (auto& c : clients) {
            while (!c.outbox.empty() && c.outbox.front().first <= now) {
                send_all(c.fd, c.outbox.front().second.data(), c.outbox.front().second.size());
                c.outbox.pop_front();
            }
        }
    }
    for (auto& c : clients) ::close(c.fd);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += '&';
        for (const std::string* part : {&key, &value}) {
            for (unsigned char c : *part) {
                if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                    out += static_cast<char>(c);
                } else {
                    out += '%';
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                }
            }
            if (part == &key) out += '=';
        }
    }
    return out;
}

std::optional<HttpAnswer> api_request(std::uint16_t port, const std::string& method, const std::string& path,
                                      const std::string& token, const std::string& form_body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    timeval timeout{40, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n";
    if (method == "POST") {
        request += "X-Station-Request: 1\r\nContent-Type: application/x-www-form-urlencoded\r\n";
        request += "Content-Length: " + std::to_string(form_body.size()) + "\r\n";
    }
    request += "\r\n";
    if (method == "POST") request += form_body;
    send_all(fd, reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
    std::string raw;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos || raw.size() < 12) return std::nullopt;
    HttpAnswer answer;
    answer.status = std::atoi(raw.c_str() + 9);
    std::size_t line = raw.find("\r\n") + 2;
    while (line < head_end) {
        const auto end = raw.find("\r\n", line);
        const auto colon = raw.find(':', line);
        if (colon != std::string::npos && colon < end) {
            std::string name = raw.substr(line, colon - line);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = raw.substr(colon + 1, end - colon - 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            answer.headers[name] = value;
        }
        line = end + 2;
    }
    answer.body = raw.substr(head_end + 4);
    if (auto it = answer.headers.find("content-length"); it != answer.headers.end()) {
        const auto length = static_cast<std::size_t>(std::strtoull(it->second.c_str(), nullptr, 10));
        if (answer.body.size() > length) answer.body.resize(length);
    }
    return answer;
}

StationProcess::~StationProcess() {
    if (pid_ > 0) stop(std::chrono::seconds(30));
}

bool StationProcess::start(const std::string& program, const std::string& profile, const std::string& token,
                           std::chrono::milliseconds deadline) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> env_text = environment_with_token(token);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string arg0 = program;
    std::string arg1 = profile;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    if (rc != 0) {
        pid_ = -1;
        error_ = std::strerror(rc);
        return false;
    }
    std::string line;
    const auto until = Clock::now() + deadline;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{stdout_fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char c[256];
        const ssize_t n = ::read(stdout_fd_, c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<std::size_t>(n));
    }
    const auto colon = line.rfind(':');
    if (line.rfind("127.0.0.1:", 0) != 0 || colon == std::string::npos) {
        error_ = "no address line; got \"" + line + "\"";
        return false;
    }
    port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1));
    return port_ != 0;
}

int StationProcess::stop(std::chrono::milliseconds deadline) {
    if (pid_ <= 0) return -1;
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
    int status = 0;
    const auto until = Clock::now() + deadline;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        status = -1;
    }
    pid_ = -1;
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    stdout_fd_ = -1;
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> environment_with_token(const std::string& token) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "STATION_TOKEN=", 14) != 0) out.emplace_back(*e);
    }
    out.push_back("STATION_TOKEN=" + token);
    return out;
}

std::string make_temp_folder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

void remove_tree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_text_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace xrn::e2e
