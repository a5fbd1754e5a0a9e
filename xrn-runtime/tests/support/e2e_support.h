// End-to-end test helpers: a KISS "air" that joins several stations, a tiny
// HTTP client for the loopback API, and a station process runner.
//
// KissAir listens on 127.0.0.1 (a port the system chooses). Every station
// configured with "127.0.0.1:PORT" as its TNC connects to it; each complete
// KISS frame one station sends is relayed to every other connected station,
// like a shared radio channel. Frames may be dropped or delayed, decided by a
// random generator with a fixed seed, so a run can be repeated. Frames keep
// their order towards each receiver.
//
// StationProcess starts `station_test_support` on a profile folder with the
// token in STATION_TOKEN and reads the "127.0.0.1:PORT" line it prints;
// closing its standard input (the destructor does so) stops it. StationNode
// is such a process on a folder of its own, spoken to through its API.
//
// Thread safety: KissAir runs its own thread; its counters and tap may be
// read from any thread. The other helpers belong to the test's thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace xrn::e2e {

struct KissAirOptions {
    unsigned drop_percent = 0;       // 0..100: share of frames lost on the air
    unsigned max_delay_ms = 0;       // each frame is held 0..max_delay_ms
    std::uint32_t seed = 1;
};

class KissAir {
public:
    explicit KissAir(KissAirOptions options = {});
    ~KissAir();
    KissAir(const KissAir&) = delete;
    KissAir& operator=(const KissAir&) = delete;

    std::uint16_t port() const { return port_; }
    std::size_t clients() const { return clients_.load(); }
    std::uint64_t relayed() const { return relayed_.load(); }
    std::uint64_t dropped() const { return dropped_.load(); }
    // The KISS payloads (port/command byte first, unescaped) heard so far.
    std::vector<std::vector<std::uint8_t>> heard() const;

private:
    void run();

    KissAirOptions options_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> clients_{0};
    std::atomic<std::uint64_t> relayed_{0};
    std::atomic<std::uint64_t> dropped_{0};
    mutable std::mutex heard_mutex_;
    std::vector<std::vector<std::uint8_t>> heard_;
    std::thread thread_;
};

struct HttpAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// One request to 127.0.0.1:port with the bearer token; a POST carries the
// request marker and a form body. Nothing on a connection failure.
std::optional<HttpAnswer> api_request(std::uint16_t port, const std::string& method, const std::string& path,
                                      const std::string& token, const std::string& form_body = {});

// "a=1&b=x%20y": the pairs form-encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

class StationProcess {
public:
    StationProcess() = default;
    ~StationProcess();
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;

    // Starts the program on the profile folder; false (with `error`) when it
    // did not print its address within the deadline.
    bool start(const std::string& program, const std::string& profile, const std::string& token,
               std::chrono::milliseconds deadline = std::chrono::seconds(20));
    std::uint16_t port() const { return port_; }
    // Closes standard input and waits for the exit status (-1 when killed).
    int stop(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::uint16_t port_ = 0;
    std::string error_;
};

// This process's environment with STATION_TOKEN set to `token` (any
// earlier value dropped), as "NAME=value" texts for a child.
std::vector<std::string> environment_with_token(const std::string& token);

// A fresh folder under the system's temporary folder.
std::string make_temp_folder(const std::string& prefix);
void remove_tree(const std::string& path);
void write_text_file(const std::string& path, const std::string& text);

// A station process on a profile folder of its own, spoken to through its
// API with its token. The process is stopped and the folder removed when
// the node goes.
struct StationNode {
    std::string folder;
    std::string token;
    StationProcess process;

    StationNode() = default;
    ~StationNode();
    StationNode(const StationNode&) = delete;
    StationNode& operator=(const StationNode&) = delete;

    // GET /api/state; an empty object when there is no answer.
    nlohmann::json state() const;
    // One API request; status 0 when there is no answer.
    HttpAnswer request(const std::string& method, const std::string& path, const std::string& body = {}) const;
    // POST /api/<command> with the fields form-encoded.
    HttpAnswer post(const std::string& command, const std::vector<std::pair<std::string, std::string>>& fields) const;
    // The state shows interface 0 online.
    bool online() const;
};

// Starts `program` on a fresh folder (named after `prefix`) whose
// station.conf holds `config`. A start that fails is a test failure, named
// after `name`, and gives nothing.
std::unique_ptr<StationNode> start_station_node(const std::string& program, const std::string& prefix,
                                                const std::string& name, const std::string& config,
                                                const std::string& token);

// Waits until `condition` holds, checking every 20 ms; false at the deadline.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace xrn::e2e
