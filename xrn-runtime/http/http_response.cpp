// Writing answers: every answer carries the same headers in the same order
// (no caching, no sniffing, no framing, no referrer, a strict content
// policy), so an error answer is as safe to show as a page. Static assets are
// looked up in a table that the web UI supplies and served from memory.
#include <algorithm>
#include <string>

#include "xrn-runtime/http/http_server.h"

namespace xrn {
namespace {

// The block opens with the line break that ends the header before it and closes with the empty
// line that ends the head. It must therefore be appended last, and no header before it may bring
// its own trailing break.
constexpr std::string_view kFixedHeaders =
    "\r\nConnection: close"
    "\r\nCache-Control: no-store"
    "\r\nX-Content-Type-Options: nosniff"
    "\r\nX-Frame-Options: DENY"
    "\r\nReferrer-Policy: no-referrer"
    "\r\nContent-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self'; "
    "img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'self'"
    "\r\n\r\n";

// A header value with a line break would let its text start headers of its own.
bool holds_line_break(std::string_view text) {
    // Either character alone is enough to count as a break.
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

HttpResponse http_text_response(int status, std::string content_type, std::string body) {
    HttpResponse response;
    response.status = status;
    response.content_type = std::move(content_type);
    response.body = std::move(body);
    return response;
}

// A status without a case of its own still goes out with its number but reads "Service
// Unavailable", so a newly used status needs a case here.
std::string_view http_reason_phrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 415: return "Unsupported Media Type";
    default: return "Service Unavailable";
    }
}

std::expected<std::string, std::string> http_response_head(int status,
                                                           std::string_view content_type,
                                                           std::uint64_t content_length,
                                                           const std::optional<std::string>& cookie) {
    // These two are the only texts a caller puts into the head. Refusing them here, before
    // anything is built, means that no part of the answer has been written when the error comes
    // back.
    if (holds_line_break(content_type) || (cookie && holds_line_break(*cookie))) {
        return std::unexpected("Header text holds a line break");
    }
    // Each later piece starts with its own line break, so the status line is left open here:
    // status 404 gives "HTTP/1.1 404 Not Found" and then "\r\nContent-Type: ".
    std::string head = "HTTP/1.1 ";
    head += std::to_string(status);
    head += ' ';
    head += http_reason_phrase(status);
    head += "\r\nContent-Type: ";
    head += content_type;
    head += "\r\nContent-Length: ";
    head += std::to_string(content_length);
    if (cookie) {
        head += "\r\nSet-Cookie: ";
        head += *cookie;
    }
    head += kFixedHeaders;
    return head;
}

// Writes the head only. The caller then owes the connection exactly content_length bytes of body.
std::expected<void, std::string> http_write_response(HttpConnection& connection, int status,
                                                     std::string_view content_type,
                                                     std::uint64_t content_length,
                                                     const std::optional<std::string>& cookie) {
    auto head = http_response_head(status, content_type, content_length, cookie);
    if (!head) return std::unexpected(std::move(head.error()));
    return connection.write(*head);
}

std::expected<void, std::string> http_send_response(HttpConnection& connection, int status,
                                                    std::string_view content_type,
                                                    std::string_view body) {
    if (auto ok = http_write_response(connection, status, content_type, body.size(), std::nullopt); !ok) {
        return ok;
    }
    // With a length of zero the head is already the whole answer.
    if (body.empty()) return {};
    return connection.write(body);
}

std::expected<void, std::string> http_send_json_with_cookie(HttpConnection& connection,
                                                            std::string_view body,
                                                            std::string_view cookie) {
    // The cookie is always passed as present, so even an empty one yields a Set-Cookie line.
    if (auto ok = http_write_response(connection, 200, "application/json", body.size(),
                                      std::string(cookie));
        !ok) {
        return ok;
    }
    if (body.empty()) return {};
    return connection.write(body);
}

std::expected<void, std::string> http_send(HttpConnection& connection, const HttpResponse& response) {
    // Counts as success although nothing was written.
    if (response.close_without_answer) return {};
    // A body_writer takes precedence over body, which is then ignored. Its body_length must be
    // exact, because the head has announced it before the writer runs.
    const std::uint64_t length = response.body_writer ? response.body_length : response.body.size();
    if (auto ok = http_write_response(connection, response.status, response.content_type, length,
                                      response.cookie);
        !ok) {
        return ok;
    }
    // An error from the writer comes after the head has gone out, so it can only be returned, not
    // turned into an error answer.
    if (response.body_writer) return response.body_writer(connection);
    if (response.body.empty()) return {};
    return connection.write(response.body);
}

// The path must match exactly, and the first match wins if the table holds a path twice. The
// result points into the caller's table and is null when nothing matches.
const StaticAsset* find_static_asset(std::span<const StaticAsset> assets, std::string_view path) {
    const auto it = std::find_if(assets.begin(), assets.end(),
                                 [&](const StaticAsset& asset) { return asset.path == path; });
    return it == assets.end() ? nullptr : &*it;
}

HttpResponse http_serve_static_asset(std::span<const StaticAsset> assets, const HttpRequest& request) {
    // The method is tested before the path, so a POST to an unknown path gets 405 rather than 404.
    // HEAD is refused as well.
    if (request.method != "GET") return http_text_response(405, "text/plain", "Use GET");
    // request.path carries no query, so "/app.js?v=2" finds the asset "/app.js".
    const StaticAsset* asset = find_static_asset(assets, request.path);
    if (asset == nullptr) return http_text_response(404, "text/plain", "Not found");
    // The bytes live as long as the program: write them without a copy.
    HttpResponse response;
    response.content_type = std::string(asset->content_type);
    response.body_length = asset->bytes.size();
    // Captures the view of the bytes by value, not the asset pointer or the local response,
    // because the writer runs in http_send after this function has returned.
    response.body_writer = [bytes = asset->bytes](HttpConnection& connection) {
        return bytes.empty() ? std::expected<void, std::string>() : connection.write(bytes);
    };
    return response;
}

}  // namespace xrn
