// The server over loopback: every answer checked by an independent HTTP/1.1
// parser (python3-h11), the reader's limits end to end, the connection queue
// shedding its overflow, the accept loop's error handling, and a stop
// followed by a new start.
#include "xrn-runtime/http/http_server.h"
#include "xrn-runtime/http/http_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace xrn {
namespace {

using namespace std::chrono_literals;

// ---- a plain client ------------------------------------------------------------

struct Client {
    // A failed connect does not throw; it is only recorded in `connected`, so a test has to check
    // that flag before it trusts what it reads.
    explicit Client(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval tv{20, 0};  // a safety net; no test waits this long when it passes
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    ~Client() { ::close(fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // With `piece` 0 the whole text is offered in one send; otherwise at most `piece` bytes go per
    // call, which makes the server put a request together from many reads. The kernel may take
    // fewer bytes than offered, so only the count it reports is removed before the next round.
    // Empty input returns true without a send.
    bool send_all(std::string_view bytes, std::size_t piece = 0) {
        if (piece == 0) piece = bytes.size();
        while (!bytes.empty()) {
            const std::size_t n = std::min(piece, bytes.size());
            // MSG_NOSIGNAL turns a write to a connection the server has already closed into an
            // error return; without it SIGPIPE would end the whole test process.
            const ssize_t sent = ::send(fd, bytes.data(), n, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Everything until the server closes; `error` is set on a reset or time-out.
    std::string read_all() {
        std::string out;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                out.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // An orderly close makes recv return 0 and leaves `error` at 0. A receive time-out
            // shows up as EAGAIN, a reset as ECONNRESET, and the bytes that arrived before either
            // are still returned.
            if (n < 0) error = errno;
            return out;
        }
    }

    int fd = -1;
    bool connected = false;
    int error = 0;
};

// ---- the independent parser -------------------------------------------------------

struct ParsedResponse {
    bool ok = false;
    std::string error;
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Each pair of digits becomes one byte, so "6869" gives "hi"; a single digit left over at the end
// is dropped. std::stoi throws if a pair does not start with a hex digit.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Hands raw answers to the Python script through files in a private temporary folder and reads
// back its line-by-line report. One instance serves the whole process, so the interpreter is
// probed once and the folder is removed at exit.
class H11 {
public:
    static H11& instance() {
        static H11 h11;
        return h11;
    }

    bool available() const { return !python_.empty(); }

    // The two file names are the same for each call, so the lock covers the whole run from writing
    // the input to reading the report. `method` goes into the shell command without quotes and
    // must therefore be a plain word.
    ParsedResponse parse(const std::string& raw, std::string_view method = "GET") {
        std::lock_guard lock(mutex_);
        const auto in = folder_ / "response.bin";
        const auto out = folder_ / "parsed.txt";
        // The stream is a temporary that is destroyed at the end of this statement, so the bytes
        // are flushed and the file is closed before the script opens it.
        std::ofstream(in, std::ios::binary) << raw;
        // Standard error is sent to the same file, so a Python traceback ends up in `parsed.error`
        // and a failing test can print it.
        const std::string command = "'" + python_ + "' '" + script_ + "' '" + in.string() + "' " +
                                    std::string(method) + " > '" + out.string() + "' 2>&1";
        const int rc = std::system(command.c_str());
        std::ifstream lines(out);
        ParsedResponse parsed;
        parsed.ok = rc == 0;
        for (std::string line; std::getline(lines, line);) {
            // The first word is the key and the remainder its value. A line without a space is a
            // key with an empty value, so a bare "body" line decodes to an empty body.
            const auto space = line.find(' ');
            const std::string key = line.substr(0, space);
            const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
            if (key == "status") parsed.status = std::stoi(rest);
            else if (key == "reason") parsed.reason = rest;
            else if (key == "body") parsed.body = from_hex(rest);
            else if (key == "header") {
                // For "Content-Type: text/plain" the colon is at index 12, so the name is the
                // first 12 characters and the value starts at 14. Only the first ": " splits, so
                // later colons stay in the value.
                const auto colon = rest.find(": ");
                parsed.headers.emplace_back(rest.substr(0, colon), rest.substr(colon + 2));
            } else parsed.error += line;
        }
        return parsed;
    }

    ~H11() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        // `folder_` is empty when mkdtemp failed, and then there is nothing to remove.
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

private:
    H11() {
        script_ = std::string(XRN_SOURCE_DIR) + "/xrn-runtime/http/tests/http_h11_check.py";
        // Debian's interpreter carries python3-h11; another python3 on PATH may not.
        for (const char* candidate : {"/usr/bin/python3", "python3"}) {
            // The candidate has to import h11, not merely exist. If neither can, `python_` stays
            // empty, available() returns false and the tests that need the parser skip themselves.
            const std::string probe = std::string("'") + candidate + "' -c 'import h11' >/dev/null 2>&1";
            if (std::system(probe.c_str()) == 0) {
                python_ = candidate;
                break;
            }
        }
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/xrn-http-test-XXXXXX";
        if (::mkdtemp(folder) != nullptr) folder_ = folder;
    }

    std::mutex mutex_;
    std::string python_;
    std::string script_;
    std::filesystem::path folder_;
};

// ---- a running server -----------------------------------------------------------------

class RunningServer {
public:
    // The listener is bound and its port read on the calling thread before the accept loop gets
    // its own, so port() is valid as soon as the constructor returns. A failed bind throws before
    // there is a thread to join.
    explicit RunningServer(HttpRequestHandler handler, std::span<const StaticAsset> assets = {},
                           HttpTimeouts timeouts = {}) {
        auto listener = http_bind_loopback_listener();
        if (!listener) throw std::runtime_error(listener.error());
        auto context = std::make_shared<HttpServerContext>();
        context->listener_address = (*listener)->local_address();
        context->handler = std::move(handler);
        // This is a span, so only a view is stored: the caller's array has to outlive the server.
        // kTestAssets qualifies because it lives as long as the program.
        context->assets = assets;
        context->timeouts = timeouts;
        context_ = context;
        port_ = context->listener_address.port;
        // The loop takes over the listener and this thread's reference to the context; `mutable`
        // is what lets the lambda move out of its captures. `result_` is written on this thread
        // and may be read only after the join in stop().
        thread_ = std::thread([this, context, l = std::move(*listener)]() mutable {
            result_ = http_accept_loop(std::move(context), std::move(l));
        });
    }
    // Destroying a std::thread that is still joinable would terminate the process, so the loop is
    // stopped and joined even when a test returns early from a failed ASSERT.
    ~RunningServer() { stop(); }

    std::uint16_t port() const { return port_; }
    // Weak, so that a test can watch the context expire without keeping it alive itself.
    std::weak_ptr<const HttpServerContext> context() const { return context_; }

    // The flag has to be set before the join, or the join would wait for a loop that nobody told
    // to end. A second call, such as the destructor's after an explicit stop, finds no joinable
    // thread, does not touch the released context and returns the same result.
    std::expected<void, std::string> stop() {
        if (thread_.joinable()) {
            context_->stop->store(true);
            thread_.join();
        }
        context_.reset();
        return result_;
    }

    // One request, its whole answer.
    std::string exchange(std::string_view request, std::size_t piece = 0) {
        Client client(port_);
        EXPECT_TRUE(client.connected);
        EXPECT_TRUE(client.send_all(request, piece));
        // Reading up to the close is enough to find the end of the answer because the server sends
        // "Connection: close" and serves one request per connection.
        return client.read_all();
    }

private:
    std::shared_ptr<HttpServerContext> context_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::expected<void, std::string> result_;
};

// Polls every 5 ms. The condition is tested before the clock, so it runs at least once even with a
// limit of zero. No lock is held around it; a condition that reads shared state has to take its
// own.
bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string get(std::string_view path) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string post(std::string_view path, std::string_view body) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// ---- the head, byte for byte -------------------------------------------------------------

constexpr std::string_view kSecurityHeaders =
    "Connection: close\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' "
    "data:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'\r\n"
    "\r\n";

TEST(HttpResponseHead, IsTheFixedHeadersInTheirOrder) {
    EXPECT_EQ(http_response_head(404, "text/plain", 9, std::nullopt).value(),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n" +
                  std::string(kSecurityHeaders));
    // The optional cookie line belongs between Content-Length and the fixed headers, and no empty
    // Set-Cookie line may appear without one, as the first check shows.
    EXPECT_EQ(http_response_head(200, "application/json", 2, "station_session=t; Path=/").value(),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
              "Set-Cookie: station_session=t; Path=/\r\n" +
                  std::string(kSecurityHeaders));
}

TEST(HttpResponseHead, ReasonPhrases) {
    // The last entry expects 500 to carry the same phrase as 503.
    const std::pair<int, const char*> cases[] = {
        {200, "OK"},        {400, "Bad Request"},        {401, "Unauthorized"},
        {403, "Forbidden"}, {404, "Not Found"},          {405, "Method Not Allowed"},
        {415, "Unsupported Media Type"}, {503, "Service Unavailable"}, {500, "Service Unavailable"},
    };
    for (const auto& [status, reason] : cases) EXPECT_EQ(http_reason_phrase(status), reason) << status;
}

// A line break inside a value would end that header and start another one. Both callers' texts are
// covered, the content type and the cookie, once with CRLF and once with a lone LF.
TEST(HttpResponseHead, RefusesHeaderTextWithALineBreak) {
    EXPECT_FALSE(http_response_head(200, "text/plain\r\nX-Evil: 1", 0, std::nullopt));
    EXPECT_FALSE(http_response_head(200, "text/plain", 0, "a=b\nX-Evil: 1"));
}

// ---- every answer through h11 ---------------------------------------------------------------

const StaticAsset kTestAssets[] = {
    {"/", "text/html; charset=utf-8", "<p>page</p>"},
    {"/app.css", "text/css; charset=utf-8", "body{}"},
};

// The letters repeat every 26 bytes. Since 7000 leaves a remainder of 6 when divided by 26,
// neighbouring pieces of the streamed body start with different letters ("a", "g", "m"), so
// swapped pieces change the text even though its length stays the same.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
    return out;
}

// One route for each kind of answer the tests need; a path that matches none of them falls through
// to the static assets, which also produce the 404 and 405 cases. The length routes return the
// size of the received body, so a test can tell that it arrived whole.
HttpResponse sample_handler(const HttpServerContext& context, const HttpRequest& request) {
    if (request.path == "/api/text") return http_text_response(200, "text/plain; charset=utf-8", "hello");
    if (request.path == "/api/login") {
        HttpResponse response = http_text_response(200, "application/json", "{\"forceChange\":false}");
        response.cookie = "station_session=abc; HttpOnly; SameSite=Strict; Path=/";
        return response;
    }
    if (request.path == "/api/empty") return http_text_response(200, "application/json", "");
    if (request.path == "/api/busy") return http_text_response(503, "text/plain", "Station busy; retry");
    if (request.path == "/api/odd") return http_text_response(418, "text/plain", "odd");
    if (request.path == "/api/length" || request.path == kHttpUploadPath) {
        return http_text_response(200, "text/plain", std::to_string(request.body.size()));
    }
    if (request.path == "/api/stream") {
        HttpResponse response;
        response.content_type = "application/octet-stream";
        // The length is declared apart from the writer, and the two must agree, because the client
        // frames the body by Content-Length.
        response.body_length = 100000;
        response.body_writer = [](HttpConnection& connection) -> std::expected<void, std::string> {
            const std::string all = pattern(100000);
            // 100000 bytes in steps of 7000 take 15 writes: 14 full ones make 98000, and substr
            // cuts the last to 2000. A failed write ends the loop and its error is passed up.
            for (std::size_t at = 0; at < all.size(); at += 7000) {
                if (auto ok = connection.write(std::string_view(all).substr(at, 7000)); !ok) return ok;
            }
            return {};
        };
        return response;
    }
    return http_serve_static_asset(context.assets, request);
}

struct AnswerCase {
    const char* name;
    std::string request;
    int status;
    const char* content_type;
    std::string body;
    // Null means that no Set-Cookie header may appear in the answer.
    const char* cookie = nullptr;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AnswerCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class HttpAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(HttpAnswer, IsFramedAndHeadedAlike) {
    auto& h11 = H11::instance();
    if (!h11.available()) GTEST_SKIP() << "python3 with h11 (Debian python3-h11) is not installed";
    RunningServer server(sample_handler, kTestAssets);
    const AnswerCase& c = GetParam();
    const std::string raw = server.exchange(c.request);
    const ParsedResponse parsed = h11.parse(raw);
    ASSERT_TRUE(parsed.ok) << parsed.error << "\n" << raw;
    EXPECT_EQ(parsed.status, c.status);
    EXPECT_EQ(parsed.reason, http_reason_phrase(c.status));
    EXPECT_EQ(parsed.body, c.body);

    std::vector<std::pair<std::string, std::string>> expected{
        {"Content-Type", c.content_type}, {"Content-Length", std::to_string(c.body.size())}};
    if (c.cookie != nullptr) expected.emplace_back("Set-Cookie", c.cookie);
    std::istringstream fixed{std::string(kSecurityHeaders)};
    // getline removes the "\n" but leaves the "\r", so the blank line that ends the head reads as
    // "\r" and stops the loop.
    for (std::string line; std::getline(fixed, line) && line != "\r";) {
        const auto colon = line.find(": ");
        // The 3 stands for the colon, the space and the trailing "\r". "Connection: close\r" has
        // 18 characters with the colon at 10, so the value is 18 - 10 - 3 = 5 characters from
        // index 12: "close".
        expected.emplace_back(line.substr(0, colon), line.substr(colon + 2, line.size() - colon - 3));
    }
    // Comparing the whole vectors also catches a missing, repeated, additional or reordered
    // header.
    EXPECT_EQ(parsed.headers, expected);
}

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores. In the Pipelined case the second request makes the server refuse the connection
// with one 400; the first is not answered either.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpAnswer,
    ::testing::Values(
        AnswerCase{"Text", get("/api/text"), 200, "text/plain; charset=utf-8", "hello"},
        AnswerCase{"WithCookie", get("/api/login"), 200, "application/json", "{\"forceChange\":false}",
                   "station_session=abc; HttpOnly; SameSite=Strict; Path=/"},
        AnswerCase{"EmptyBody", get("/api/empty"), 200, "application/json", ""},
        AnswerCase{"Streamed", get("/api/stream"), 200, "application/octet-stream", pattern(100000)},
        AnswerCase{"Busy", get("/api/busy"), 503, "text/plain", "Station busy; retry"},
        AnswerCase{"StatusWithoutOwnReason", get("/api/odd"), 418, "text/plain", "odd"},
        AnswerCase{"Page", get("/"), 200, "text/html; charset=utf-8", "<p>page</p>"},
        AnswerCase{"AssetQueryIgnored", get("/app.css?v=2"), 200, "text/css; charset=utf-8", "body{}"},
        AnswerCase{"UnknownAsset", get("/index.html"), 404, "text/plain", "Not found"},
        AnswerCase{"AssetPathNotFolded", get("/App.css"), 404, "text/plain", "Not found"},
        AnswerCase{"AssetByPost", post("/", ""), 405, "text/plain", "Use GET"},
        AnswerCase{"OldProtocol", "GET / HTTP/1.0\r\n\r\n", 400, "text/plain; charset=utf-8",
                   "Invalid request line"},
        AnswerCase{"Pipelined", get("/api/text") + get("/api/text"), 400, "text/plain; charset=utf-8",
                   "Pipelining is unsupported"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the reader's limits, end to end ---------------------------------------------------------

struct LimitCase {
    const char* name;
    std::string request;
    std::size_t piece;  // bytes per write; 0: one write
    std::string answer_body;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

// Builds a head of exactly `length` bytes, final blank line included. The request line and "X-Pad:
// " take 31 bytes and the ending 4, so 16384 needs 16349 letters of padding. A length under 35
// would wrap the unsigned subtraction.
std::string head_of_length(std::size_t length) {
    std::string head = "GET /api/text HTTP/1.1\r\nX-Pad: ";
    head += std::string(length - head.size() - 4, 'p');
    return head + "\r\n\r\n";
}

class HttpLimitOverLoopback : public ::testing::TestWithParam<LimitCase> {};

TEST_P(HttpLimitOverLoopback, Answers) {
    RunningServer server(sample_handler);
    const std::string raw = server.exchange(GetParam().request, GetParam().piece);
    const auto split = raw.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << raw;
    // Only the text after the first blank line is compared, without the Python parser, so these
    // cases run on machines that lack h11.
    EXPECT_EQ(raw.substr(split + 4), GetParam().answer_body);
}

// The limits are pinned on both sides where it is cheap: a head of 16384 bytes passes and 16385
// fails, a body of 262144 passes and a declared 262145 fails. That last request sends no body at
// all, so the refusal has to come from Content-Length alone. The upload path takes 16777216 bytes,
// 64 times the ordinary limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpLimitOverLoopback,
    ::testing::Values(
        LimitCase{"HeadAtLimitInSmallWrites", head_of_length(16384), 100, "hello"},
        LimitCase{"HeadOverLimit", head_of_length(16385), 1000, "Header too large"},
        LimitCase{"BodyAtLimit", post("/api/length", std::string(262144, 'b')), 10000, "262144"},
        LimitCase{"BodyOverLimitAnsweredWithoutReadingIt",
                  "POST /api/send HTTP/1.1\r\nContent-Length: 262145\r\n\r\n", 0, "Request body too large"},
        LimitCase{"UploadAtLimit", post("/api/yapp/send", std::string(16777216, 'u')), 0, "16777216"},
        LimitCase{"ByteByByte", post("/api/length", "abc"), 1, "3"},
        LimitCase{"ExpectRefused",
                  "POST /api/send HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", 0,
                  "Chunked/Expect requests are unsupported"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpServer, ASilentClientGetsTheReadTimeOutText) {
    RunningServer server(sample_handler, {}, HttpTimeouts{200ms, 2000ms, 4000ms});
    // The blank line that ends the head is missing, so the server keeps waiting for bytes while
    // the client holds the connection open and sends nothing more.
    const std::string raw = server.exchange("GET /api/text HTTP/1.1\r\n");
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 400 Bad Request\r\n")) << raw;
    EXPECT_TRUE(raw.ends_with(std::string("\r\n\r\n") + std::strerror(ETIMEDOUT))) << raw;
}

// ---- the connection queue ---------------------------------------------------------------------

TEST(HttpServer, WithFourWorkersBusyAndEightWaitingTheNextConnectionIsClosedWithoutAByte) {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;
    RunningServer server([&](const HttpServerContext&, const HttpRequest&) {
        std::unique_lock lock(mutex);
        ++entered;
        changed.notify_all();
        // Waiting releases the mutex, which lets the other handlers enter and the test read
        // `entered`. The 30 seconds keep a failed ASSERT from leaving the workers blocked for
        // good.
        changed.wait_for(lock, 30s, [&] { return released; });
        return http_text_response(200, "text/plain", "done");
    });

    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < kHttpWorkerCount; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        ASSERT_TRUE(clients.back()->send_all(get("/block")));
    }
    {
        std::unique_lock lock(mutex);
        // All four workers must be inside the handler before more clients connect. A request still
        // in the queue would use one of its eight places, and one of the later eight would be
        // dropped in place of the thirteenth connection.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return entered == 4; }));
    }
    // The listener's backlog is served in order, so these eight are queued
    // before the next connection is taken.
    for (std::size_t i = 0; i < kHttpConnectionQueueCapacity; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        ASSERT_TRUE(clients.back()->send_all(get("/block")));
    }
    Client shed(server.port());
    ASSERT_TRUE(shed.connected);
    EXPECT_EQ(shed.read_all(), "");
    // EAGAIN is what the client's own time-out reports, and it also leaves an empty answer, so the
    // check above cannot tell it from a close. A reset counts as closed.
    EXPECT_NE(shed.error, EAGAIN) << "the connection was neither closed nor answered";

    {
        std::lock_guard lock(mutex);
        // Set under the mutex so that a handler which has just found it false, but is not yet
        // asleep, cannot miss the notification.
        released = true;
    }
    changed.notify_all();
    for (auto& client : clients) {
        const std::string raw = client->read_all();
        EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw;
        EXPECT_TRUE(raw.ends_with("done"));
    }
    std::lock_guard lock(mutex);
    // Four running plus eight queued; the connection that was shed did not reach the handler.
    EXPECT_EQ(entered, 12);
}

TEST(HttpServer, AFailingHandlerCostsOnlyItsOwnConnection) {
    RunningServer server([](const HttpServerContext&, const HttpRequest& request) -> HttpResponse {
        if (request.path == "/api/throw") throw std::runtime_error("handler failed");
        return http_text_response(200, "text/plain", "fine");
    });
    // Six failures against four workers: if an exception ended its worker, none would be left and
    // the normal request below would get no answer.
    for (std::size_t i = 0; i < kHttpWorkerCount + 2; ++i) {
        EXPECT_EQ(server.exchange(get("/api/throw")), "");
    }
    EXPECT_TRUE(server.exchange(get("/api/text")).ends_with("\r\n\r\nfine"));
}

// ---- lifecycle ---------------------------------------------------------------------------------

TEST(HttpServer, StopEndsTheLoopAndTheWorkersReleaseTheContextSoANewStartWorks) {
    for (int round = 0; round < 2; ++round) {
        RunningServer server(sample_handler);
        EXPECT_TRUE(server.exchange(get("/api/text")).ends_with("hello"));
        // Taken before stop(), which drops the server's own reference and would leave this pointer
        // empty from the start.
        const auto context = server.context();
        EXPECT_TRUE(server.stop());
        // stop() joins only the accept loop's thread, so workers may let go of the context a
        // little later; hence the polling.
        EXPECT_TRUE(wait_for([&] { return context.expired(); })) << "a worker still holds the context";
    }
}

// ---- the accept loop's error handling --------------------------------------------------------------

// A connection that records what was written into shared state.
struct RecordingConnection : HttpConnection {
    // Kept apart from the connection because the server owns that and destroys it on its own
    // schedule, while the test still needs to read the result afterwards.
    struct Shared {
        std::mutex mutex;
        std::string written;
        bool closed = false;
    };
    explicit RecordingConnection(std::shared_ptr<Shared> shared, std::string input)
        : shared(std::move(shared)), input(std::move(input)) {}
    std::expected<void, std::string> prepare(std::chrono::milliseconds) override { return {}; }
    // Hands out at most `size` bytes and removes them from the input, so a request longer than the
    // buffer is continued by the next call. Once the input is used up it reports the end of the
    // stream and does not wait for the deadline.
    HttpReadResult read(char* buffer, std::size_t size, HttpClock::time_point) override {
        if (input.empty()) return {HttpReadStatus::end_of_stream, 0, {}};
        const std::size_t n = std::min(size, input.size());
        std::memcpy(buffer, input.data(), n);
        input.erase(0, n);
        return {HttpReadStatus::data, n, {}};
    }
    std::expected<void, std::string> write(std::string_view bytes) override {
        std::lock_guard lock(shared->mutex);
        shared->written.append(bytes);
        return {};
    }
    // Destruction stands for the close. It comes after the last write, so once `closed` is true
    // the recorded text is final.
    ~RecordingConnection() override {
        std::lock_guard lock(shared->mutex);
        shared->closed = true;
    }
    std::shared_ptr<Shared> shared;
    std::string input;
};

// Replays a fixed list of accept results in order. The counter belongs to the test because the
// listener itself is moved into the loop.
class ScriptedListener : public HttpListener {
public:
    explicit ScriptedListener(std::deque<HttpAcceptResult> script, std::atomic<int>* waits)
        : script_(std::move(script)), waits_(waits) {}
    std::expected<void, std::string> set_nonblocking() override { return {}; }
    HttpAcceptResult accept() override {
        // An exhausted script reports a failure, so a loop that runs past its expected end stops
        // with a recognisable text and does not spin.
        if (script_.empty()) return {HttpAcceptStatus::failed, nullptr, "script ended"};
        HttpAcceptResult next = std::move(script_.front());
        script_.pop_front();
        return next;
    }
    void wait_readable(std::chrono::milliseconds) override { ++*waits_; }
    SocketAddress local_address() const override { return {}; }

private:
    std::deque<HttpAcceptResult> script_;
    std::atomic<int>* waits_;
};

TEST(HttpAcceptLoop, TransientErrorsKeepItRunningAndABrokenListenerEndsIt) {
    auto shared = std::make_shared<RecordingConnection::Shared>();
    std::atomic<int> waits{0};
    std::deque<HttpAcceptResult> script;
    script.push_back({HttpAcceptStatus::would_block, nullptr, {}});
    script.push_back({HttpAcceptStatus::would_block, nullptr, "Software caused connection abort"});
    script.push_back({HttpAcceptStatus::back_off, nullptr, "Too many open files"});
    script.push_back({HttpAcceptStatus::accepted,
                      std::make_unique<RecordingConnection>(shared, get("/api/text")), {}});
    script.push_back({HttpAcceptStatus::failed, nullptr, "Bad file descriptor"});
    script.push_back({HttpAcceptStatus::accepted, nullptr, {}});  // never reached

    auto context = std::make_shared<HttpServerContext>();
    context->handler = sample_handler;
    const auto result =
        http_accept_loop(context, std::make_unique<ScriptedListener>(std::move(script), &waits));
    ASSERT_FALSE(result);
    // This is the text of the failing entry; "script ended" here would mean that the loop had gone
    // on past it.
    EXPECT_EQ(result.error(), "Bad file descriptor");
    EXPECT_EQ(waits.load(), 2);  // a back-off sleeps instead of waiting on the listener
    // The connection may still be in a worker's hands when the loop returns. The lock is taken
    // anew for each poll, so the worker can write in between.
    EXPECT_TRUE(wait_for([&] {
        std::lock_guard lock(shared->mutex);
        return shared->closed;
    }));
    std::lock_guard lock(shared->mutex);
    EXPECT_TRUE(shared->written.ends_with("\r\n\r\nhello")) << shared->written;
}

TEST(HttpAcceptLoop, AStopFlagSetBeforeTheStartEndsItWithoutAccepting) {
    std::atomic<int> waits{0};
    std::deque<HttpAcceptResult> script;
    script.push_back({HttpAcceptStatus::failed, nullptr, "must not be reached"});
    auto context = std::make_shared<HttpServerContext>();
    context->stop->store(true);
    // Success is the sign that accept() was not used: the only scripted entry would have come back
    // as an error.
    EXPECT_TRUE(http_accept_loop(context, std::make_unique<ScriptedListener>(std::move(script), &waits)));
}

TEST(HttpAcceptLoop, OnlyErrorsOfTheListenerItselfEndIt) {
    for (int e : {EBADF, EINVAL, ENOTSOCK, EOPNOTSUPP}) {
        EXPECT_EQ(http_accept_error_status(e), HttpAcceptStatus::failed) << std::strerror(e);
    }
    // These concern one connection or a passing state of the network, so the loop can go on
    // accepting.
    for (int e : {ECONNABORTED, EINTR, EPROTO, EPERM, ENETDOWN, EHOSTUNREACH, ENETUNREACH}) {
        EXPECT_EQ(http_accept_error_status(e), HttpAcceptStatus::would_block) << std::strerror(e);
    }
    // When descriptors or memory run out, the pending connection stays in the backlog and the
    // listener stays readable. Waiting on it would return at once and the loop would spin, which
    // is why these get a status of their own.
    for (int e : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
        EXPECT_EQ(http_accept_error_status(e), HttpAcceptStatus::back_off) << std::strerror(e);
    }
}

}  // namespace
}  // namespace xrn
