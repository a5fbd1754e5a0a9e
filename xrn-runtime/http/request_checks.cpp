// The request checks, one function per check, run in the order the header
// lists. Each check either answers (and the request ends there) or lets the
// request go on; `handle_station_request` is the list itself.
#include "xrn-runtime/http/request_checks.h"

#include <openssl/crypto.h>

#include <array>
#include <optional>
#include <utility>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/file_read.h"
#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/config/web_config.h"
#include "xrn-runtime/http/file_download.h"
#include "xrn-runtime/http/hardware_api.h"
#include "xrn-runtime/services/yapp.h"
#include "xrn-runtime/station/socket_address.h"
#include "xrn-runtime/station/update_check.h"

namespace xrn {

namespace {

constexpr std::string_view kPlain = "text/plain";
constexpr std::string_view kPlainUtf8 = "text/plain; charset=utf-8";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kJsonUtf8 = "application/json; charset=utf-8";
// Matched as a prefix, so a content type with parameters after it, such as a charset, is accepted
// too.
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

constexpr std::string_view kBusy = "Station busy; retry";
// A command that timed out was already queued and may still be carried out, hence the advice to
// inspect the state. kBusy means that it was never queued, so a plain retry is enough.
constexpr std::string_view kTimedOut = "Station response timed out; inspect state before retrying";
constexpr std::string_view kStatsTimedOut = "Station response timed out";

// Starts with "; " because it is appended straight after the cookie's value. HttpOnly hides the
// cookie from page scripts, and SameSite=Strict keeps browsers from attaching it to requests that
// other sites start.
constexpr std::string_view kSessionCookieAttributes = "; HttpOnly; SameSite=Strict; Path=/";
// The buffer size of a download, and so the most that is held in memory for one at a time.
constexpr std::size_t kDownloadChunk = 65536;

using Answer = std::optional<HttpResponse>;

HttpResponse text(int status, std::string_view content_type, std::string_view body) {
    return http_text_response(status, std::string(content_type), std::string(body));
}

// `name` must be lower-case, as the map's keys are. The view points into the request and must not
// outlive it. A missing header and an empty one look alike here; has_header() tells them apart.
std::string_view header(const HttpRequest& request, const std::string& name) {
    const auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string_view() : std::string_view(it->second);
}

bool has_header(const HttpRequest& request, const std::string& name) {
    return request.headers.contains(name);
}

// A text shorter than the prefix gives a shorter substr and compares unequal, so no length test is
// needed.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Folds A to Z only and ignores the locale; bytes of multi-byte characters pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::string trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// A missing field reads as an empty one, so the callee decides on it: a login without a password
// reaches operator_login with an empty text.
std::string field(const FormFields& fields, const std::string& name) {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

std::string json_error(std::string_view message) {
    return json_object({{"error", json_string(message)}});
}

// ---- the checks ----------------------------------------------------------------

Answer check_host(const HttpServerContext& context, const HttpRequest& request) {
    // A request without the header is refused on every listener; check_origin later compares
    // against this same value.
    if (!has_header(request, "host")) return text(400, kPlain, "Host required");
    const SocketAddress& listener = context.listener_address;
    // On a listener that is not loopback, any host name passes. login_required() makes up for it
    // by insisting on a session there.
    if (!socket_address_is_loopback(listener)) return std::nullopt;
    const std::string port = std::to_string(listener.port);
    const std::array<std::string, 4> allowed = {socket_address_text(listener), "localhost:" + port,
                                                "127.0.0.1:" + port, "[::1]:" + port};
    const std::string_view host = header(request, "host");
    for (const std::string& name : allowed) {
        if (equal_ascii_folded(host, name)) return std::nullopt;
    }
    return text(403, kPlain, "Untrusted host");
}

// Comes before the token and session checks, so a probe needs nothing but an accepted Host. With
// another method the path falls through to check_static and gets its 405.
Answer check_health(const HttpRequest& request) {
    if (request.path == "/healthz" && request.method == "GET") return text(200, kPlain, "ok\n");
    return std::nullopt;
}

// Answers every path outside "/api/", known or not, so all later checks see only paths that begin
// with that prefix; route_command relies on it. The assets need neither token nor session, which
// lets the page load before anyone has logged in.
Answer check_static(const HttpServerContext& context, const HttpRequest& request) {
    if (starts_with(request.path, "/api/")) return std::nullopt;
    return http_serve_static_asset(context.assets, request);
}

Answer check_origin(const HttpRequest& request) {
    if (!has_header(request, "origin")) return std::nullopt;
    const std::string_view origin = header(request, "origin");
    const std::string host(header(request, "host"));
    if (origin == "http://" + host || origin == "https://" + host) return std::nullopt;
    return text(403, kPlain, "Cross-origin request rejected");
}

// A missing Authorization header arrives as an empty text and is refused like a wrong one. The
// answer does not say which it was.
Answer check_token(const HttpServerContext& context, const HttpRequest& request) {
    if (bearer_token_matches(context.api_token, header(request, "authorization"))) return std::nullopt;
    return text(403, kPlain, "Private Terminal host required");
}

// An HTML form cannot set a custom header, and a script on another origin needs a CORS preflight
// before it may send one, so the marker shows that the request did not come from a foreign form.
// It runs ahead of the login and logout routes, so those need it too.
Answer check_marker(const HttpRequest& request) {
    if (request.method != "POST") return std::nullopt;
    if (has_header(request, "x-station-request") && header(request, "x-station-request") == "1") {
        return std::nullopt;
    }
    return text(403, kPlain, "Missing request marker");
}

// The body of a login or account request as form fields, or the refusal.
std::expected<FormFields, HttpResponse> body_form(const HttpRequest& request) {
    // Checks the raw bytes; parse_form_fields checks again after decoding. Both are needed: "%FF"
    // is plain ASCII here and turns into an invalid byte only once decoded.
    if (!utf8_is_valid(request.body)) return std::unexpected(text(400, kPlain, "Expected UTF-8"));
    auto fields = parse_form_fields(request.body);
    if (!fields) return std::unexpected(text(400, kPlain, fields.error()));
    return std::move(*fields);
}

// Has to run before check_session, since the caller has no session yet. Another method on this
// path is not answered here and goes on through the later checks.
Answer route_login(RequestRoutes& routes, const HttpRequest& request) {
    if (request.path != "/api/auth/login" || request.method != "POST") return std::nullopt;
    auto fields = body_form(request);
    if (!fields) return std::move(fields.error());
    auto login = operator_login(*routes.auth, field(*fields, "username"), field(*fields, "password"));
    // The cause is dropped: every failure gives the same text, so the answer does not reveal
    // whether the user name or the password was wrong.
    if (!login) return text(401, kJson, json_error(kOperatorInvalidLogin));
    std::string cookie = std::string(kSessionCookieName) + "=" + login->token +
                         std::string(kSessionCookieAttributes);
    // The server itself speaks plain HTTP, so the scheme in Origin is the sign that the browser
    // reached the page over https. Without that sign the attribute is left off, because a browser
    // may reject or withhold a Secure cookie on plain http.
    if (starts_with(header(request, "origin"), "https://")) cookie += "; Secure";
    HttpResponse response = text(200, kJson, json_object({{"forceChange", json_bool(login->force_change)}}));
    response.cookie = std::move(cookie);
    return response;
}

// Runs before check_session, so a caller whose session has already expired can still clear the
// cookie. It answers 200 with or without a token.
Answer route_logout(RequestRoutes& routes, const HttpRequest& request, std::string_view token) {
    if (request.path != "/api/auth/logout" || request.method != "POST") return std::nullopt;
    if (!token.empty()) operator_logout(*routes.auth, token);
    HttpResponse response = text(200, kJson, "{}");
    // Max-Age=0 makes the browser delete the cookie. The name and Path must equal those set at
    // login, or the browser would treat this as a different cookie and keep the old one.
    response.cookie = std::string(kSessionCookieName) + "=; Max-Age=0" +
                      std::string(kSessionCookieAttributes);
    return response;
}

// web.conf's auth_enabled as it stands now; the start-up value when the file
// cannot be read or parsed. A file that has gone missing is such a failure:
// taking the defaults would silently switch the login off.
bool auth_enabled_now(const HttpServerContext& context) {
    // Read anew for each request that asks, so an edit of the file takes effect without a restart.
    const std::string path = context.web_config_path.string();
    auto bytes = fsio::read_file(path);
    if (!bytes) return context.auth_enabled_at_start;
    auto config = parse_web_config_text(path, *bytes);
    if (!config) return context.auth_enabled_at_start;
    return config->auth_enabled;
}

// On a listener that is not loopback the login is always required and web.conf is not even read,
// so the file can switch the login off for loopback only.
bool login_required(const HttpServerContext& context) {
    if (!socket_address_is_loopback(context.listener_address)) return true;
    return auth_enabled_now(context);
}

Answer check_session(RequestRoutes& routes, const HttpRequest& request, std::string_view token,
                     bool required) {
    // The account route needs a valid session even when the login is switched off, because
    // route_account passes the session's token to operator_change_account.
    if (!required && request.path != "/api/auth/account") return std::nullopt;
    if (operator_session_valid(*routes.auth, token)) return std::nullopt;
    // The language lets the page ask for the login in the station's language.
    return text(401, kJson,
                json_object({{"error", json_string("Operator login required")},
                             {"language", json_string(snapshot_language(*routes.snapshot))}}));
}

// "enabled" is the result of login_required(), not the file's setting: on a listener that is not
// loopback it is true even if web.conf says otherwise.
Answer route_auth_status(RequestRoutes& routes, const HttpRequest& request, bool required) {
    if (request.path != "/api/auth/status" || request.method != "GET") return std::nullopt;
    const OperatorAccountInfo info = operator_account_info(*routes.auth);
    return text(200, kJson,
                json_object({{"username", json_string(info.username)},
                             {"forceChange", json_bool(info.force_change)},
                             {"enabled", json_bool(required)}}));
}

// Placed before check_forced_change, so the version can still be read while a change of the
// account is pending.
Answer route_build_info(const HttpRequest& request) {
    if (request.path != "/api/build-info" || request.method != "GET") return std::nullopt;
    return text(200, kJsonUtf8, json_object({{"version", json_string(kStationVersion)}}));
}

// Must stay ahead of check_forced_change; otherwise an operator who has to change the account
// would be refused the very request that does it. The token is valid here because check_session
// tests it for this path in every case.
Answer route_account(RequestRoutes& routes, const HttpRequest& request, std::string_view token) {
    if (request.path != "/api/auth/account" || request.method != "POST") return std::nullopt;
    auto fields = body_form(request);
    if (!fields) return std::move(fields.error());
    auto changed = operator_change_account(*routes.auth, token, field(*fields, "username"),
                                           field(*fields, "password"));
    if (!changed) return text(400, kJson, json_error(changed.error()));
    return text(200, kJson, "{}");
}

// Blocks each route listed after it until the account is changed; the "changeRequired" member lets
// the page tell this 403 from the others. When no login is required the flag has no effect.
Answer check_forced_change(RequestRoutes& routes, bool required) {
    if (!required || !operator_account_info(*routes.auth).force_change) return std::nullopt;
    return text(403, kJson, json_object({{"changeRequired", json_bool(true)}}));
}

Answer route_state(RequestRoutes& routes, const HttpRequest& request) {
    if (request.path != "/api/state" || request.method != "GET") return std::nullopt;
    // The pointer keeps this publication alive while it is written out; the
    // read lock is held only for the copy of the pointer.
    std::shared_ptr<const std::string> snapshot = snapshot_current(*routes.snapshot);
    // The status keeps its default of 200. The body stays empty and the text is sent by the
    // writer, which avoids a copy of the snapshot for each request.
    HttpResponse response;
    response.content_type = std::string(kJsonUtf8);
    response.body_length = snapshot->size();
    // Captures the shared pointer by value: the writer runs after this function has returned, and
    // the string it sends must be the one whose size was announced, even if a newer snapshot is
    // published meanwhile.
    response.body_writer = [snapshot](HttpConnection& connection) -> std::expected<void, std::string> {
        if (snapshot->empty()) return {};
        return connection.write(*snapshot);
    };
    return response;
}

// The coordinator's reply, or why there is none.
enum class HandOverFailure { busy, timed_out };

// Two levels of failure: the outer error says that no reply came, while a StationReply that did
// come may itself hold the coordinator's error. The calling worker is blocked for up to
// reply_timeout.
std::expected<StationReply, HandOverFailure> hand_over(RequestRoutes& routes, std::string command,
                                                       std::string body, FormFields fields) {
    // A channel of its own for each request, with room for its one reply, so replies to different
    // workers cannot be mixed up.
    auto [reply_sender, reply_receiver] = make_channel<StationReply>(1);
    StationRequest station_request{std::move(command), std::move(body), std::move(fields),
                                   std::move(reply_sender)};
    // Does not wait for room in the queue. Any status other than `sent` counts as busy, and the
    // command has then not been handed over.
    if (routes.commands.try_send(std::move(station_request)) != SendStatus::sent) {
        return std::unexpected(HandOverFailure::busy);
    }
    auto reply = reply_receiver.recv_for(routes.reply_timeout);
    // Dropping the receiver here makes a late reply fall away at the coordinator.
    if (!reply) return std::unexpected(HandOverFailure::timed_out);
    return std::move(*reply);
}

// An error from the coordinator becomes a 400 with its text as JSON; a success brings its own
// content type, so a command need not answer in JSON.
HttpResponse answer_of(StationReply reply) {
    if (!reply) return text(400, kJsonUtf8, json_error(reply.error()));
    return http_text_response(200, std::move(reply->content_type), std::move(reply->body));
}

// A GET that still goes through the coordinator, as the command "stats" without body or fields.
// Its errors are plain text, unlike those of answer_of().
Answer route_stats(RequestRoutes& routes, const HttpRequest& request) {
    if (request.path != "/api/stats" || request.method != "GET") return std::nullopt;
    auto reply = hand_over(routes, "stats", {}, {});
    if (!reply) {
        return reply.error() == HandOverFailure::busy ? text(503, kPlain, kBusy)
                                                      : text(503, kPlain, kStatsTimedOut);
    }
    // `reply` says whether an answer came at all; `*reply` is the coordinator's own result and may
    // still be an error.
    if (!*reply) return text(400, kPlain, reply->error());
    return http_text_response(200, std::move((*reply)->content_type), std::move((*reply)->body));
}

Answer route_file(const HttpServerContext& context, const HttpRequest& request) {
    if (request.path != "/api/file" || request.method != "GET") return std::nullopt;
    // A GET carries its fields in the query, so body_form() does not apply; a malformed query gets
    // the parser's text as a 400.
    auto fields = parse_form_fields(request.query);
    if (!fields) return text(400, kPlain, fields.error());
    const std::string name = field(*fields, "name");
    // A plain name, never a path: the rule shared by every YAPP file name.
    if (auto valid = yapp_is_valid_filename(name); !valid) return text(400, kPlain, valid.error());
    // The name must have passed the rule above before it is joined: the path operator drops the
    // folder when the right side is absolute, and a ".." part would lead out of it.
    auto opened = download_file_open((context.yapp_folder / name).string());
    if (!opened) {
        // Only a missing file gets an answer. Any other failure to open closes the connection
        // without a byte.
        if (opened.error() == DownloadOpenError::not_found) return text(404, kPlain, "File not found");
        HttpResponse closed;
        closed.close_without_answer = true;
        return closed;
    }
    // Held through a shared pointer because a std::function must be copyable and the writer runs
    // after this function has returned; the file lives as long as a copy of the writer does.
    auto file = std::make_shared<DownloadFile>(std::move(*opened));
    HttpResponse response;
    response.content_type = "application/octet-stream";
    response.body_length = file->length();
    response.body_writer = [file](HttpConnection& connection) -> std::expected<void, std::string> {
        std::string buffer(kDownloadChunk, '\0');
        // Counts down from the announced length, so bytes appended to the file during the download
        // are not sent.
        std::uint64_t left = file->length();
        while (left > 0) {
            // A file of 150000 bytes goes out in reads of at most 65536, 65536 and 18928 bytes; a
            // shorter read only adds another round.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            auto got = file->read(buffer.data(), want);
            if (!got) return std::unexpected(got.error());
            // A file cut short while it is sent cannot fill the announced
            // length: end the connection rather than pad it.
            if (*got == 0) return std::unexpected("File shrank while it was sent");
            // The head has gone out by now, so a failure can no longer become an error response;
            // the error just ends the sending.
            if (auto sent = connection.write(std::string_view(buffer.data(), *got)); !sent) return sent;
            left -= *got;
        }
        return {};
    };
    return response;
}

// The command's fields, or the refusal of its body.
std::expected<FormFields, HttpResponse> command_fields(const HttpRequest& request) {
    // The upload's body is the payload itself, so its fields come from the query and its content
    // type is not examined.
    if (request.path == kHttpUploadPath) {
        auto fields = parse_form_fields(request.query);
        if (!fields) return std::unexpected(text(400, kPlain, fields.error()));
        return std::move(*fields);
    }
    if (!has_header(request, "content-type") || !starts_with(header(request, "content-type"), kFormType)) {
        return std::unexpected(text(415, kPlain, "Expected form encoding"));
    }
    return body_form(request);
}

// Answered on the worker without the coordinator. An empty result means that the path is not a
// hardware one and the request goes on to route_command. Failures under "/api/ble/" pass the
// probe's own text on, while the others get a fixed one.
Answer route_hardware(const HttpRequest& request, const FormFields& fields) {
    HardwareApiResult result = hardware_api(request.path, fields);
    // Three layers: the optional says whether the path was handled, the expected inside it whether
    // the probe worked, and its value is the JSON text.
    if (!result) return std::nullopt;
    if (*result) return text(200, kJson, **result);
    if (starts_with(request.path, "/api/ble/")) return text(503, kPlainUtf8, result->error());
    return text(503, kPlain, "TNC probe unavailable");
}

// Whatever no earlier route took ends here. The name is not checked against a list, so it is the
// coordinator that receives unknown commands.
HttpResponse route_command(RequestRoutes& routes, const HttpRequest& request, FormFields fields) {
    // Cuts the prefix that check_static guarantees: "/api/yapp/send" becomes the command
    // "yapp/send".
    std::string command = request.path.substr(std::string_view("/api/").size());
    // Only the upload needs its raw body; for other commands the decoded fields already carry the
    // content.
    std::string body = request.path == kHttpUploadPath ? request.body : std::string();
    auto reply = hand_over(routes, std::move(command), std::move(body), std::move(fields));
    if (!reply) {
        return reply.error() == HandOverFailure::busy ? text(503, kPlain, kBusy)
                                                      : text(503, kPlain, kTimedOut);
    }
    return answer_of(std::move(*reply));
}

}  // namespace

bool bearer_token_matches(std::string_view api_token, std::string_view authorization) {
    if (api_token.empty()) return false;
    // The scheme is part of the compared text, so "bearer" in lower case does not match.
    const std::string expected = "Bearer " + std::string(api_token);
    // The received value, cut or zero-padded to the expected length, so the
    // comparison always runs over the whole expected text.
    std::string received(expected.size(), '\0');
    authorization.copy(received.data(), std::min(authorization.size(), received.size()));
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so the response time
    // does not show how much of a guess was right.
    const int differs = CRYPTO_memcmp(received.data(), expected.data(), expected.size());
    // The length test is needed because the received text was cut: with "Bearer abc" expected,
    // "Bearer abcd" is cut to the same 10 characters and compares equal, but 11 is not 10. The
    // single & evaluates both sides, without a short cut.
    return (differs == 0) & (authorization.size() == expected.size());
}

// Splits the header at semicolons: "a=1; station_session=xyz" gives "a=1" and
// "station_session=xyz", and the result is "xyz". The first match wins if the name occurs twice.
// An empty result means that there is no token, which route_logout tests for.
std::string session_cookie_token(std::string_view cookie_header) {
    // Has to agree with kSessionCookieName, under which route_login sets the cookie; otherwise no
    // session would be recognised.
    constexpr std::string_view kPrefix = "station_session=";
    while (!cookie_header.empty()) {
        const std::size_t semicolon = cookie_header.find(';');
        // The blank that browsers put after each semicolon must go, or the prefix test would fail
        // for every cookie but the first. Without a semicolon, substr takes the whole rest.
        const std::string piece = trim_blanks(cookie_header.substr(0, semicolon));
        if (starts_with(piece, kPrefix)) return piece.substr(kPrefix.size());
        if (semicolon == std::string_view::npos) break;
        cookie_header.remove_prefix(semicolon + 1);
    }
    return {};
}

// The order carries the rules: Host, origin, token and marker are settled before any route touches
// the account, and the session before any route shows station data. A route placed higher up skips
// the checks below it.
HttpResponse handle_station_request(const HttpServerContext& context, RequestRoutes& routes,
                                    const HttpRequest& request) {
    if (Answer a = check_host(context, request)) return std::move(*a);
    if (Answer a = check_health(request)) return std::move(*a);
    if (Answer a = check_static(context, request)) return std::move(*a);
    if (Answer a = check_origin(request)) return std::move(*a);
    if (Answer a = check_token(context, request)) return std::move(*a);
    if (Answer a = check_marker(request)) return std::move(*a);
    const std::string token = session_cookie_token(header(request, "cookie"));
    if (Answer a = route_login(routes, request)) return std::move(*a);
    if (Answer a = route_logout(routes, request, token)) return std::move(*a);
    // Worked out once, after the login and logout routes that do not need it. The session check,
    // the status answer and the forced change thus agree within one request even if web.conf is
    // edited meanwhile.
    const bool required = login_required(context);
    if (Answer a = check_session(routes, request, token, required)) return std::move(*a);
    if (Answer a = route_auth_status(routes, request, required)) return std::move(*a);
    if (Answer a = route_build_info(request)) return std::move(*a);
    if (Answer a = route_account(routes, request, token)) return std::move(*a);
    if (Answer a = check_forced_change(routes, required)) return std::move(*a);
    if (Answer a = route_state(routes, request)) return std::move(*a);
    if (Answer a = route_stats(routes, request)) return std::move(*a);
    if (Answer a = route_file(context, request)) return std::move(*a);
    // The GET routes are all behind us, so what is left is a hardware probe or a command, and both
    // are accepted as POST only.
    if (request.method != "POST") return text(405, kPlain, "Use POST");
    auto fields = command_fields(request);
    if (!fields) return std::move(fields.error());
    // Takes the fields by reference, so they are still whole when the next line moves them into
    // the command.
    if (Answer a = route_hardware(request, *fields)) return std::move(*a);
    return route_command(routes, request, std::move(*fields));
}

// The handler owns the routes through a shared pointer, so copies of the std::function use one
// RequestRoutes rather than duplicates. The server context is not captured but passed in with each
// call.
HttpRequestHandler make_request_handler(RequestRoutes routes) {
    // Shared by the workers: the sender, the snapshot and the account are
    // each safe for concurrent use.
    auto shared = std::make_shared<RequestRoutes>(std::move(routes));
    return [shared](const HttpServerContext& context, const HttpRequest& request) {
        return handle_station_request(context, *shared, request);
    };
}

}  // namespace xrn
