// The http layer (xrn-runtime/http/): the loopback HTTP server's plumbing,
// the request checks that decide every request, file downloads and the
// hardware probes that a worker answers without the coordinator. It may use
// station/ and the layers below it.
//
// The loopback HTTP/1.1 server's plumbing: one request per connection, read
// within fixed limits and time-outs, answered with a fixed set of headers,
// then closed. No keep-alive, no chunked bodies, no pipelining.
//
// Pieces:
// - `http_accept_loop` runs on the runtime thread. It accepts connections on
//   a non-blocking listener and hands them to 4 worker threads through a
//   connection queue of 8; a connection that finds the queue full is closed
//   at once without a byte. The workers are not joined: they hold the shared
//   context and end by themselves once the queue is closed and drained.
// - `http_handle_request` (on a worker) reads one request with
//   `http_read_request`, answers a malformed one with 400, and otherwise
//   passes it to the context's `handler` (the request checks and routes) and
//   writes the response record it returns.
// - `parse_form_fields` decodes application/x-www-form-urlencoded text.
// - The static assets are a table of path -> content type + bytes, held by
//   the context and answered by `http_serve_static_asset`.
//
// The server talks to sockets only through `HttpConnection` and
// `HttpListener` (http_socket.h has the platform's), so the reader can be
// tested and fuzzed on scripted bytes.
//
// Thread safety: the free functions are reentrant; a connection is used by
// one thread at a time; the context is shared read-only by the accept loop
// and the workers (its handler must be safe to call from 4 threads at once).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "xrn-runtime/base/form_fields.h"
#include "xrn-runtime/station/socket_address.h"

namespace xrn {

inline constexpr std::size_t kHttpWorkerCount = 4;
inline constexpr std::size_t kHttpConnectionQueueCapacity = 8;
inline constexpr std::chrono::milliseconds kHttpIdleWait{20};
inline constexpr std::size_t kHttpReadChunk = 8192;
inline constexpr std::size_t kHttpMaxHeadBytes = 16384;  // up to and including CR LF CR LF
inline constexpr std::size_t kHttpMaxTargetBytes = 4096;
inline constexpr std::size_t kHttpMaxBodyBytes = 262144;
inline constexpr std::size_t kHttpMaxUploadBodyBytes = 16777216;
inline constexpr std::size_t kHttpMaxFormFields = 32;
inline constexpr std::string_view kHttpUploadPath = "/api/yapp/send";

using HttpClock = std::chrono::steady_clock;

// The time-outs of one request. Only tests choose other values.
struct HttpTimeouts {
    std::chrono::milliseconds io{5000};      // one read or write without progress
    std::chrono::milliseconds head{10000};   // from the start of handling to the end of the head
    std::chrono::milliseconds whole{30000};  // from the same start to the end of the body
};

struct HttpRequest {
    std::string method;
    std::string path;   // the target up to its first "?"
    std::string query;  // after the first "?", not decoded
    std::map<std::string, std::string> headers;  // lower-case name -> trimmed value
    std::string body;   // exactly Content-Length bytes
};

// ---- connections -----------------------------------------------------------

enum class HttpReadStatus { data, end_of_stream, timed_out, failed };

struct HttpReadResult {
    HttpReadStatus status = HttpReadStatus::failed;
    std::size_t count = 0;  // bytes stored, for `data` (at least 1)
    std::string error;      // the system's text, for `timed_out` and `failed`
};

// One accepted connection. Destroying it closes it at once.
class HttpConnection {
public:
    virtual ~HttpConnection() = default;

    // Readies the connection for one request: blocking mode, writes that give
    // up after `io_timeout` without progress. An error ends the handling
    // without an answer.
    virtual std::expected<void, std::string> prepare(std::chrono::milliseconds io_timeout) = 0;

    // Reads at most `size` bytes, waiting no later than `deadline`.
    virtual HttpReadResult read(char* buffer, std::size_t size, HttpClock::time_point deadline) = 0;

    // Writes all bytes, or gives the error that stopped it.
    virtual std::expected<void, std::string> write(std::string_view bytes) = 0;

    // The clock that the deadlines are measured against.
    virtual HttpClock::time_point now() const { return HttpClock::now(); }

    // After answering a request that was refused before its end: gives the
    // answer time to reach a peer that is still sending (closing with unread
    // input resets the connection and can destroy the answer in flight).
    virtual void linger() {}
};

enum class HttpAcceptStatus {
    accepted,     // `connection` holds the new connection
    would_block,  // nothing pending, or a transient error that a later try may clear
    back_off,     // out of descriptors or memory: wait before the next try
    failed,       // the listener itself is broken: `error` holds the text
};

struct HttpAcceptResult {
    HttpAcceptStatus status = HttpAcceptStatus::failed;
    std::unique_ptr<HttpConnection> connection;
    std::string error;
};

// A bound, listening socket. Destroying it closes it.
class HttpListener {
public:
    virtual ~HttpListener() = default;
    virtual std::expected<void, std::string> set_nonblocking() = 0;
    virtual HttpAcceptResult accept() = 0;
    // Waits until a connection may be pending, at most `timeout`.
    virtual void wait_readable(std::chrono::milliseconds timeout) = 0;
    virtual SocketAddress local_address() const = 0;
};

// ---- responses ---------------------------------------------------------------

// What the request checks give back for one request.
struct HttpResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::optional<std::string> cookie;  // the Set-Cookie text
    // For a body that is not held in memory (a file download): the head
    // announces `body_length` and `body_writer` writes exactly that many bytes.
    std::function<std::expected<void, std::string>(HttpConnection&)> body_writer;
    std::uint64_t body_length = 0;
    // Close the connection without writing anything.
    bool close_without_answer = false;
};

HttpResponse http_text_response(int status, std::string content_type, std::string body);

// "OK", "Bad Request", ...; "Service Unavailable" for any status without its own.
std::string_view http_reason_phrase(int status);

// The status line and headers, byte for byte, ending in the empty line. Gives
// an error (and no head) when the content type or cookie holds CR or LF.
std::expected<std::string, std::string> http_response_head(int status,
                                                           std::string_view content_type,
                                                           std::uint64_t content_length,
                                                           const std::optional<std::string>& cookie);

std::expected<void, std::string> http_write_response(HttpConnection& connection, int status,
                                                     std::string_view content_type,
                                                     std::uint64_t content_length,
                                                     const std::optional<std::string>& cookie);

// The head, then the body (not written when the head failed).
std::expected<void, std::string> http_send_response(HttpConnection& connection, int status,
                                                    std::string_view content_type,
                                                    std::string_view body);

// 200, "application/json", with the Set-Cookie header.
std::expected<void, std::string> http_send_json_with_cookie(HttpConnection& connection,
                                                            std::string_view body,
                                                            std::string_view cookie);

// Writes a response record (nothing when it asks to close without an answer).
std::expected<void, std::string> http_send(HttpConnection& connection, const HttpResponse& response);

// ---- reading -----------------------------------------------------------------

// Reads one request within the limits above, timing from the call. The error
// text is meant to be answered as 400 "text/plain; charset=utf-8".
std::expected<HttpRequest, std::string> http_read_request(HttpConnection& connection,
                                                          const HttpTimeouts& timeouts = {});

// Decodes one form component: "+" is a blank, "%XX" a byte; the result must
// be UTF-8. Errors: "Bad escape", "Invalid UTF-8".
std::expected<std::string, std::string> decode_form_component(std::string_view text);

// Errors: "Too many fields", "Bad escape", "Invalid UTF-8", "Duplicate field".
std::expected<FormFields, std::string> parse_form_fields(std::string_view text);

// ---- static assets -------------------------------------------------------------

// The views must stay valid while any server runs (the web UI's files are
// compiled into the program).
struct StaticAsset {
    std::string_view path;  // compared exactly, e.g. "/app.css"
    std::string_view content_type;
    std::string_view bytes;
};

// nullptr when the table has no such path.
const StaticAsset* find_static_asset(std::span<const StaticAsset> assets, std::string_view path);

// 200 with the asset, 405 "Use GET" for any method but GET, 404 "Not found"
// for an unknown path (both "text/plain"). The query is ignored.
HttpResponse http_serve_static_asset(std::span<const StaticAsset> assets, const HttpRequest& request);

// ---- the server ----------------------------------------------------------------

struct HttpServerContext;

// The request checks and routes: decides every request that was read completely.
using HttpRequestHandler = std::function<HttpResponse(const HttpServerContext&, const HttpRequest&)>;

// Shared read-only by the accept loop and the workers, and kept alive by them
// (the workers outlive the accept loop), so build it once per server start.
// The station's snapshot, command sender and operator account reach the
// request checks through the handler, which owns what it captures.
struct HttpServerContext {
    std::string api_token;  // empty: no token check
    std::filesystem::path web_config_path;
    std::filesystem::path yapp_folder;
    SocketAddress listener_address;
    bool auth_enabled_at_start = false;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    HttpTimeouts timeouts;
    std::span<const StaticAsset> assets;  // the web UI's files, served from memory
    HttpRequestHandler handler;           // empty: static assets only
};

// Reads one request from the connection and answers it. Gives the error of
// setting the connection up or of writing the answer; the worker discards it.
std::expected<void, std::string> http_handle_request(const HttpServerContext& context,
                                                     HttpConnection& connection);

// Runs until the context's stop flag is set (read once per pass, so within
// about 20 ms when idle) or the listener breaks; gives that error then. The
// listener is closed on return; the workers finish the queued connections.
std::expected<void, std::string> http_accept_loop(std::shared_ptr<const HttpServerContext> context,
                                                  std::unique_ptr<HttpListener> listener);

}  // namespace xrn
