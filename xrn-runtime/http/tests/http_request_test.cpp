// The request reader and the form decoder: limits at their exact values,
// every refusal, split and trickled input and the time-outs (on a scripted
// connection with its own clock, then on a real socketpair).
#include "xrn-runtime/http/http_server.h"
#include "xrn-runtime/http/http_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>

namespace xrn {
namespace {

using namespace std::chrono_literals;

// Hands out scripted chunks at scripted times on a virtual clock; when the
// next chunk comes after the deadline, the read times out at the deadline.
class ScriptedConnection : public HttpConnection {
public:
    struct Chunk {
        std::chrono::milliseconds at;  // since the start
        std::string bytes;
    };

    // With `close_at_end` the peer closes after the last chunk; without it the peer stays
    // connected and silent, and a further read runs to its deadline.
    explicit ScriptedConnection(std::vector<Chunk> chunks, bool close_at_end = true)
        : chunks_(chunks.begin(), chunks.end()), close_at_end_(close_at_end) {}

    // Everything arrives at time zero and then the peer closes, for tests in which time plays no
    // part.
    static ScriptedConnection whole(std::string bytes) { return ScriptedConnection({{0ms, std::move(bytes)}}); }

    std::expected<void, std::string> prepare(std::chrono::milliseconds) override { return {}; }

    // The virtual clock moves only in here, so a test of a 30 s limit takes no real time and its
    // end can be compared exactly.
    HttpReadResult read(char* buffer, std::size_t size, HttpClock::time_point deadline) override {
        ++reads;
        if (chunks_.empty()) {
            if (close_at_end_) return {HttpReadStatus::end_of_stream, 0, {}};
            // Taking the later of the two times keeps the clock from running backwards when the
            // deadline has already passed.
            now_ = std::max(now_, deadline);
            return {HttpReadStatus::timed_out, 0, "scripted time-out"};
        }
        Chunk& next = chunks_.front();
        const auto arrives = start_ + next.at;
        // A chunk that arrives exactly at the deadline is still delivered. The SilentBody case
        // uses this: its bytes come at 9000 ms, exactly 5000 ms after the head.
        if (arrives > deadline) {
            now_ = std::max(now_, deadline);
            return {HttpReadStatus::timed_out, 0, "scripted time-out"};
        }
        // A chunk whose time has already passed is handed out at once and leaves the clock where
        // it is.
        now_ = std::max(now_, arrives);
        // A chunk larger than the reader's buffer is handed out over several reads, and offset_
        // remembers how far it got. One read does not join two chunks, so the chunk borders in a
        // test are borders the reader really sees.
        const std::size_t n = std::min(size, next.bytes.size() - offset_);
        std::memcpy(buffer, next.bytes.data() + offset_, n);
        offset_ += n;
        // The offset belongs to the front chunk, so it has to go back to 0 together with the
        // removal.
        if (offset_ == next.bytes.size()) {
            chunks_.pop_front();
            offset_ = 0;
        }
        return {HttpReadStatus::data, n, {}};
    }

    std::expected<void, std::string> write(std::string_view bytes) override {
        written.append(bytes);
        return {};
    }

    HttpClock::time_point now() const override { return now_; }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
    }

    int reads = 0;
    std::string written;

private:
    HttpClock::time_point start_{};
    HttpClock::time_point now_{};
    std::deque<Chunk> chunks_;
    std::size_t offset_ = 0;  // into the front chunk
    bool close_at_end_;
};

std::expected<HttpRequest, std::string> read_whole(const std::string& bytes) {
    auto connection = ScriptedConnection::whole(bytes);
    return http_read_request(connection);
}

// The caller ends each header with CR LF; this adds the empty line that closes the head. With no
// headers the result is still a complete request.
std::string get_with_headers(std::string_view headers) {
    return "GET / HTTP/1.1\r\n" + std::string(headers) + "\r\n";
}

TEST(HttpReadRequest, ReadsRequestLineHeadersAndBody) {
    auto request = read_whole(
        "POST /api/send?to=N0CALL&x HTTP/1.1\r\n"
        "Host:  127.0.0.1:8080 \r\n"
        "X-Station-Request:1\r\n"
        "Content-Length: 5\r\n"
        "\r\n"
        "hello");
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/api/send");
    EXPECT_EQ(request->query, "to=N0CALL&x");
    EXPECT_EQ(request->body, "hello");
    // Names are stored in lower case, and blanks around a value are dropped: two before and one
    // after the host here. The marker header shows that no blank is needed after the colon.
    const std::map<std::string, std::string> expected{
        {"host", "127.0.0.1:8080"}, {"x-station-request", "1"}, {"content-length", "5"}};
    EXPECT_EQ(request->headers, expected);
}

TEST(HttpReadRequest, SplitsTheTargetAtTheFirstQuestionMarkAndKeepsAnyMethod) {
    // The second question mark stays in the query, and %20 is not decoded at this stage. The
    // made-up method shows that the reader leaves the choice of methods to its caller.
    auto request = read_whole("BREW /a?b?c%20 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->method, "BREW");
    EXPECT_EQ(request->path, "/a");
    EXPECT_EQ(request->query, "b?c%20");
    EXPECT_TRUE(request->body.empty());
    EXPECT_TRUE(request->headers.empty());
}

// One refused request. `name` becomes part of the test's name, so it has to be unique and made of
// letters and digits.
struct RefusalCase {
    const char* name;
    std::string bytes;
    const char* error;
};

// GoogleTest finds this by argument lookup and prints the short name; otherwise it would dump the
// raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class HttpReadRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(HttpReadRefusal, GivesItsErrorText) {
    auto request = read_whole(GetParam().bytes);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), GetParam().error);
}

// The lengths sit right beside the limits. 18446744073709551616 is 2^64 and does not fit 64 bits,
// so it is invalid; one less still fits and is merely too large. 262145 and 16777217 are one byte
// over the ordinary and the upload limit. The upload path with a slash added gets the ordinary
// limit, so the path has to match exactly. A repeated header is refused even with the same value,
// and in any letter case.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpReadRefusal,
    ::testing::Values(
        RefusalCase{"Http10", "GET / HTTP/1.0\r\n\r\n", "Invalid request line"},
        RefusalCase{"TwoWords", "GET /\r\n\r\n", "Invalid request line"},
        RefusalCase{"FourWords", "GET / HTTP/1.1 x\r\n\r\n", "Invalid request line"},
        RefusalCase{"TargetWithoutSlash", "GET x HTTP/1.1\r\n\r\n", "Invalid request line"},
        RefusalCase{"AbsoluteTarget", "GET http://h/ HTTP/1.1\r\n\r\n", "Invalid request line"},
        RefusalCase{"EmptyRequestLine", "\r\n\r\n", "Invalid request line"},
        RefusalCase{"HeadNotUtf8", get_with_headers("X-A: \xff\r\n"), "Invalid header"},
        RefusalCase{"HeaderWithoutColon", get_with_headers("Host\r\n"), "Invalid header"},
        RefusalCase{"EmptyHeaderName", get_with_headers(": x\r\n"), "Invalid or duplicate header"},
        RefusalCase{"BlankInHeaderName", get_with_headers("Ho st: x\r\n"), "Invalid or duplicate header"},
        RefusalCase{"BlankBeforeColon", get_with_headers("Host : x\r\n"), "Invalid or duplicate header"},
        RefusalCase{"UnderscoreInName", get_with_headers("X_A: x\r\n"), "Invalid or duplicate header"},
        RefusalCase{"SameHeaderTwice", get_with_headers("Host: a\r\nHost: a\r\n"),
                    "Invalid or duplicate header"},
        RefusalCase{"SameHeaderOtherCase", get_with_headers("Host: a\r\nhost: b\r\n"),
                    "Invalid or duplicate header"},
        RefusalCase{"Chunked", get_with_headers("Transfer-Encoding: chunked\r\n"),
                    "Chunked/Expect requests are unsupported"},
        RefusalCase{"Expect", get_with_headers("Expect: 100-continue\r\nContent-Length: 10\r\n"),
                    "Chunked/Expect requests are unsupported"},
        RefusalCase{"NegativeLength", get_with_headers("Content-Length: -1\r\n"), "Invalid content length"},
        RefusalCase{"EmptyLength", get_with_headers("Content-Length:\r\n"), "Invalid content length"},
        RefusalCase{"PlusOnlyLength", get_with_headers("Content-Length: +\r\n"), "Invalid content length"},
        RefusalCase{"HexLength", get_with_headers("Content-Length: 0x5\r\n"), "Invalid content length"},
        RefusalCase{"TwoNumbers", get_with_headers("Content-Length: 1 2\r\n"), "Invalid content length"},
        RefusalCase{"OverflowingLength",
                    get_with_headers("Content-Length: 18446744073709551616\r\n"), "Invalid content length"},
        RefusalCase{"LengthOverLimit", get_with_headers("Content-Length: 262145\r\n"),
                    "Request body too large"},
        RefusalCase{"HugeLength", get_with_headers("Content-Length: 18446744073709551615\r\n"),
                    "Request body too large"},
        RefusalCase{"UploadLimitOnOtherPath",
                    "POST /api/yapp/send/ HTTP/1.1\r\nContent-Length: 262145\r\n\r\n",
                    "Request body too large"},
        RefusalCase{"UploadOverLimit",
                    "POST /api/yapp/send HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n",
                    "Request body too large"},
        RefusalCase{"TwoRequestsInOneWrite", "GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n",
                    "Pipelining is unsupported"},
        RefusalCase{"BytesAfterTheBody",
                    "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nabGET / HTTP/1.1\r\n\r\n",
                    "Pipelining is unsupported"},
        RefusalCase{"PeerClosedInHead", "GET / HTTP/1.1\r\nHost: x\r\n", "Incomplete request"},
        RefusalCase{"PeerClosedInBody", get_with_headers("Content-Length: 10\r\n") + "abc",
                    "Incomplete body"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpReadRequest, ContentLengthAcceptsALeadingPlusAndLeadingZeros) {
    // The counterpart of the refused "+" and "1 2": a sign needs digits after it, and blanks may
    // stand around the number but not inside it.
    for (const char* value : {"+5", "5", "005", " 5 "}) {
        auto request = read_whole(get_with_headers(std::string("Content-Length:") + value + "\r\n") + "12345");
        ASSERT_TRUE(request) << value << ": " << request.error();
        EXPECT_EQ(request->body, "12345");
    }
}

// A request line of `target_length` bytes of target and a head of exactly
// `head_length` bytes, padded with one header.
std::string head_of_length(std::size_t head_length, std::size_t target_length = 1) {
    // `target_length` counts the leading slash, so one byte less is filled with letters.
    std::string head = "GET /" + std::string(target_length - 1, 'a') + " HTTP/1.1\r\nX-Pad: ";
    // For a target of 1 byte the text so far is 23 bytes, so `fixed` is 27 and a head of 16384
    // bytes gets 16357 bytes of padding. `head_length` must not be below `fixed`, or the unsigned
    // subtraction wraps to a huge count.
    const std::size_t fixed = head.size() + 4;  // + CR LF CR LF
    head += std::string(head_length - fixed, 'p');
    head += "\r\n\r\n";
    return head;
}

TEST(HttpReadRequest, HeadLimitIsExactly16384BytesIncludingTheEmptyLine) {
    const std::string at_limit = head_of_length(16384);
    // Checks the helper itself first; a miscounted head would make the limit tests below
    // meaningless.
    ASSERT_EQ(at_limit.size(), 16384u);
    EXPECT_TRUE(read_whole(at_limit));
    EXPECT_EQ(read_whole(head_of_length(16385)).error(), "Header too large");
    // Without an end marker the reader gives up once the buffer passes the limit.
    EXPECT_EQ(read_whole("GET / HTTP/1.1\r\nX: " + std::string(20000, 'p')).error(), "Header too large");
}

TEST(HttpReadRequest, TargetLimitIs4096Bytes) {
    // The head of 5000 bytes is far below its own limit, so the length of the target alone decides
    // between these two requests.
    EXPECT_TRUE(read_whole(head_of_length(5000, 4096)));
    EXPECT_EQ(read_whole(head_of_length(5000, 4097)).error(), "Invalid request line");
}

TEST(HttpReadRequest, BodyLimitsAreExact) {
    // 256 KiB, the largest body for an ordinary path. The refusal table holds the case one byte
    // above.
    const std::string body(262144, 'b');
    auto ok = read_whole("POST /api/send HTTP/1.1\r\nContent-Length: 262144\r\n\r\n" + body);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->body.size(), 262144u);

    // 16 MiB, which is accepted on the upload path. The same length on /api/send would be refused.
    const std::string upload(16777216, 'u');
    auto big = read_whole("POST /api/yapp/send HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n" + upload);
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(big->body.size(), 16777216u);
}

TEST(HttpReadRequest, ReadsARequestSplitIntoSingleBytes) {
    const std::string bytes = "POST /api/send HTTP/1.1\r\nContent-Length: 3\r\nHost: h\r\n\r\nabc";
    std::vector<ScriptedConnection::Chunk> chunks;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The 58 bytes come 100 ms apart, so the head is complete at 5.4 s and the body at 5.7 s,
        // inside the limits. The end of the head is spread over four reads and has to be found all
        // the same.
        chunks.push_back({std::chrono::milliseconds(100 * i), bytes.substr(i, 1)});
    }
    ScriptedConnection connection(chunks);
    auto request = http_read_request(connection);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->body, "abc");
    EXPECT_EQ(request->headers.at("host"), "h");
    // One read for each byte and none after the last: the reader stops as soon as the body is
    // complete and does not wait for more.
    EXPECT_EQ(connection.reads, static_cast<int>(bytes.size()));
}

TEST(HttpReadRequest, AnExpectHeaderIsRefusedBeforeAnyBodyIsRead) {
    ScriptedConnection connection(
        {{0ms, "POST /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"}},
        /*close_at_end=*/false);
    EXPECT_EQ(http_read_request(connection).error(), "Chunked/Expect requests are unsupported");
    // One read and no time passed. The connection stays open and silent, so a reader that went on
    // to the body would make a second read and run into the time-out.
    EXPECT_EQ(connection.reads, 1);
    EXPECT_EQ(connection.elapsed(), 0ms);
}

TEST(HttpReadRequest, BodyBytesThatArriveAfterTheHeadAreNotPipelining) {
    // After the first chunk the body lacks one byte. The second chunk brings it with another
    // request behind it, and the first request is still accepted with a body of 2 bytes. Extra
    // bytes are refused only when they came in together with the head, as in the BytesAfterTheBody
    // case.
    ScriptedConnection connection(
        {{0ms, "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\na"}, {10ms, "bGET / HTTP/1.1\r\n\r\n"}});
    auto request = http_read_request(connection);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->body, "ab");
}

// `ends_at` is the virtual time at which the reader has to give up, so a case fails for the right
// error at the wrong time too.
struct TimingCase {
    const char* name;
    std::vector<ScriptedConnection::Chunk> chunks;
    const char* error;
    std::chrono::milliseconds ends_at;
};

void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.name; }

class HttpReadTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(HttpReadTiming, EndsWithItsErrorAtItsTime) {
    // The peer must stay connected, since a close would end the request as incomplete before a
    // limit is reached.
    ScriptedConnection connection(GetParam().chunks, /*close_at_end=*/false);
    auto request = http_read_request(connection);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), GetParam().error);
    // An exact comparison is possible because the clock is virtual.
    EXPECT_EQ(connection.elapsed(), GetParam().ends_at);
}

// Byte number i arrives at from + i * step. A step of 1 s stays below the 5 s limit for silence,
// so it is the limit for the whole head or body that ends the request.
std::vector<ScriptedConnection::Chunk> trickle(std::string bytes, std::chrono::milliseconds from,
                                               std::chrono::milliseconds step) {
    std::vector<ScriptedConnection::Chunk> chunks;
    for (std::size_t i = 0; i < bytes.size(); ++i) chunks.push_back({from + step * i, bytes.substr(i, 1)});
    return chunks;
}

// Appends `b` behind `a`. The connection plays chunks in list order without sorting, so the times
// of `b` should not lie before those of `a`.
std::vector<ScriptedConnection::Chunk> join(std::vector<ScriptedConnection::Chunk> a,
                                            const std::vector<ScriptedConnection::Chunk>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Silence is counted from the last byte: bytes at 4000 ms give an end at 9000 ms.
// HeadEndArrivesLate misses the head limit by 1 ms and ends at 10000 ms, not 10001 ms, so the wait
// for one read is cut to what is left of the head's time. SilentBody gets its two bytes at 9000
// ms, just in time, and ends 5000 ms later.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpReadTiming,
    ::testing::Values(
        // Five seconds without a byte: the read's own time-out and its text.
        TimingCase{"SilentPeer", {}, "scripted time-out", 5000ms},
        TimingCase{"SilenceAfterPartOfTheHead", {{4000ms, "GET / HT"}}, "scripted time-out", 9000ms},
        // A byte every second keeps each read alive; the head limit still holds.
        TimingCase{"TrickledHead", trickle(std::string(100, 'x'), 0ms, 1000ms), "Header timeout", 10000ms},
        TimingCase{"HeadEndArrivesLate",
                   {{0ms, "GET / HTTP/1.1\r\n"}, {4000ms, "X: y\r\n"}, {8000ms, "Z: w\r\n"},
                    {10001ms, "\r\n"}},
                   "Header timeout", 10000ms},
        TimingCase{"TrickledBody",
                   join({{0ms, "POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\n"}},
                        trickle(std::string(100, 'b'), 1000ms, 1000ms)),
                   "Upload timeout", 30000ms},
        TimingCase{"SilentBody",
                   {{4000ms, "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\n"}, {9000ms, "ab"}},
                   "scripted time-out", 14000ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpReadRequest, AHeadAndBodyWithinTheirLimitsAreRead) {
    // Head done at 9.9 s, body done at 29.5 s, never 5 s without a byte.
    std::vector<ScriptedConnection::Chunk> chunks{{0ms, "POST /x HTTP/1.1\r\nContent-"},
                                                  {4900ms, "Length: 5\r\n"},
                                                  {9900ms, "\r\na"}};
    // The four bytes come at 14.8, 19.7, 24.6 and 29.5 s. With the "a" that arrived behind the
    // head they make up the 5 bytes announced.
    for (int i = 1; i <= 4; ++i) chunks.push_back({9900ms + 4900ms * i, "b"});
    ScriptedConnection connection(chunks, /*close_at_end=*/false);
    auto request = http_read_request(connection);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->body, "abbbb");
}

TEST(HttpReadRequest, AReadErrorPassesItsTextThrough) {
    // Replaces read() so that the first call fails. The reader has to hand on the connection's
    // text unchanged, with no wording of its own.
    struct Failing : ScriptedConnection {
        Failing() : ScriptedConnection({}) {}
        HttpReadResult read(char*, std::size_t, HttpClock::time_point) override {
            return {HttpReadStatus::failed, 0, "Connection reset by peer"};
        }
    } connection;
    EXPECT_EQ(http_read_request(connection).error(), "Connection reset by peer");
}

// ---- the same reader on a real socketpair ------------------------------------

class SocketPair : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0) << std::strerror(errno);
        // The connection object owns this end and closes it when it is destroyed. The other end
        // stays with the fixture, which closes it in TearDown.
        server_ = http_connection_from_descriptor(fds[0]);
        peer_ = fds[1];
        ASSERT_TRUE(server_->prepare(timeouts_.io));
    }
    void TearDown() override {
        // The join has to come before the close: the writer still sends on peer_, and destroying a
        // running std::thread would end the program.
        if (writer_.joinable()) writer_.join();
        if (peer_ >= 0) ::close(peer_);
    }

    // Each delay counts from the piece before it, not from the start. One call per test, because
    // assigning to writer_ while it is still joinable would end the program.
    void send_later(std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces,
                    bool close_after = false) {
        // The pieces are moved into the thread, which outlives this call and the caller's list.
        writer_ = std::thread([this, pieces = std::move(pieces), close_after] {
            for (const auto& [delay, bytes] : pieces) {
                std::this_thread::sleep_for(delay);
                // MSG_NOSIGNAL turns a reader that has already gone into a failed assertion
                // instead of a SIGPIPE that ends the whole program.
                ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                          static_cast<ssize_t>(bytes.size()));
            }
            // Closes the sending direction alone: the reader sees the end of the stream, while
            // peer_ stays valid for TearDown.
            if (close_after) ::shutdown(peer_, SHUT_WR);
        });
    }

    // Reads until the other end has closed, so the caller has to drop server_ first or this waits
    // without end.
    std::string peer_read_all() {
        std::string out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(peer_, buffer, sizeof buffer, 0);
            if (n <= 0) return out;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Short limits, since these tests run in real time. The order of size is that of the real
    // ones: silence, then the head, then the body.
    HttpTimeouts timeouts_{200ms, 600ms, 1500ms};
    std::unique_ptr<HttpConnection> server_;
    int peer_ = -1;
    std::thread writer_;
};

TEST_F(SocketPair, ReadsARequestWrittenInPieces) {
    // The cuts fall inside "HTTP", inside the CR LF pairs that end the head, and inside the body,
    // so a reader that looks for the end marker in a single read would miss it.
    send_later({{0ms, "POST /api/send HT"}, {20ms, "TP/1.1\r\nContent-Length: 4\r"}, {20ms, "\n\r\nab"},
                {20ms, "cd"}});
    auto request = http_read_request(*server_, timeouts_);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->path, "/api/send");
    EXPECT_EQ(request->body, "abcd");
}

TEST_F(SocketPair, SilenceEndsWithTheSystemTimeOutText) {
    // The peer stays open after this piece, so the reader meets silence and not the end of the
    // stream.
    send_later({{0ms, "GET / HTTP/1.1\r\n"}});
    auto request = http_read_request(*server_, timeouts_);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), std::strerror(ETIMEDOUT));
}

TEST_F(SocketPair, TrickledHeadEndsWithHeaderTimeout) {
    std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces;
    // Fifteen bytes at 50 ms take 750 ms, longer than the 600 ms for the head, while the gaps stay
    // well below the 200 ms of silence allowed.
    for (int i = 0; i < 15; ++i) pieces.push_back({50ms, "x"});
    send_later(pieces);
    const auto start = std::chrono::steady_clock::now();
    auto request = http_read_request(*server_, timeouts_);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), "Header timeout");
    // Only the lower bound is checked, because a busy machine may take longer.
    EXPECT_GE(took, timeouts_.head);
}

TEST_F(SocketPair, PeerClosingMidHeadIsIncompleteRequest) {
    send_later({{0ms, "GET / HTTP/1.1\r\n"}}, /*close_after=*/true);
    EXPECT_EQ(http_read_request(*server_, timeouts_).error(), "Incomplete request");
}

TEST_F(SocketPair, AnswersAreWrittenWithoutSignalsAndFailWhenThePeerIsGone) {
    ASSERT_TRUE(http_send_response(*server_, 200, "text/plain", "ok"));
    server_.reset();  // closes: the peer reads to the end
    const std::string got = peer_read_all();
    // Checks the status line and the body with the empty line before it; the headers between them
    // are left open.
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(got.ends_with("\r\n\r\nok"));

    // A second pair, because server_ has been closed above. Its peer end is closed before the
    // write, so the write has to fail.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto connection = http_connection_from_descriptor(fds[0]);
    ::close(fds[1]);
    // Without MSG_NOSIGNAL this would raise SIGPIPE and end the test program.
    auto written = http_send_response(*connection, 200, "text/plain", "ok");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::strerror(EPIPE));
}

// ---- form fields ----------------------------------------------------------------

TEST(ParseFormFields, DecodesPlusEscapesAndSkipsEmptyPieces) {
    // The text is split at & and = before it is decoded, so the escaped %3D and %26 in the last
    // value become plain characters and separate nothing. Hex digits count in both cases. "flag"
    // and "e=" both give an empty value, and "=v" is kept under an empty name.
    auto fields = parse_form_fields("a=1&&b=%41+c&flag&e=&=v&%c5%82%C3%B3d%C5%BA=x%3D%26");
    ASSERT_TRUE(fields) << fields.error();
    // The name is split into two literals because the letter d is itself a hex digit and would be
    // read as part of the escape before it.
    const FormFields expected{{"a", "1"}, {"b", "A c"}, {"flag", ""}, {"e", ""}, {"", "v"},
                              {"\xc5\x82\xc3\xb3" "d\xc5\xba", "x=&"}};
    EXPECT_EQ(*fields, expected);
    EXPECT_TRUE(parse_form_fields("")->empty());
    EXPECT_TRUE(parse_form_fields("&&&")->empty());
}

TEST(ParseFormFields, RefusesBadInput) {
    // An escape needs two hex digits, in names as well as values. The UTF-8 cases are a byte that
    // cannot occur in it (FF), an overlong form of the zero byte (C0 80) and a surrogate (ED A0
    // 80). A field without a value is a duplicate too, as in "a=1&a".
    const std::pair<std::string, const char*> cases[] = {
        {"a=%4", "Bad escape"},       {"a=%", "Bad escape"},         {"a=%zz", "Bad escape"},
        {"%4=1", "Bad escape"},       {"a=%FF", "Invalid UTF-8"},    {"a=%C0%80", "Invalid UTF-8"},
        {"%ED%A0%80=1", "Invalid UTF-8"}, {"a=1&a=2", "Duplicate field"}, {"a&a", "Duplicate field"},
        {"a=1&a", "Duplicate field"},
    };
    for (const auto& [text, error] : cases) {
        auto fields = parse_form_fields(text);
        ASSERT_FALSE(fields) << text;
        EXPECT_EQ(fields.error(), error) << text;
    }
}

TEST(ParseFormFields, HoldsAtMost32Fields) {
    std::string text;
    // The doubled & leaves an empty piece after each field. These do not count, or the limit of 32
    // would be passed halfway.
    for (int i = 0; i < 32; ++i) text += "f" + std::to_string(i) + "=" + std::to_string(i) + "&&";
    auto fields = parse_form_fields(text);
    ASSERT_TRUE(fields) << fields.error();
    EXPECT_EQ(fields->size(), 32u);
    // The text already ends in a separator, so what is appended here is a 33rd field of its own.
    EXPECT_EQ(parse_form_fields(text + "f32=1").error(), "Too many fields");
    // The count is checked before the 33rd piece is decoded.
    EXPECT_EQ(parse_form_fields(text + "%zz").error(), "Too many fields");
}

}  // namespace
}  // namespace xrn
