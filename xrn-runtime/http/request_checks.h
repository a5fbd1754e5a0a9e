// The request checks and routes of the loopback API: every request that the
// HTTP server read completely is decided here, in one fixed order, and a
// later check never runs once an earlier one answered:
//
//   Host, /healthz, the static assets (anything outside /api/), Origin, the
//   bearer token, the request marker on a POST, login and logout, the
//   session cookie when login is required, login status, build information,
//   account change, a forced password change, /api/state, /api/stats,
//   /api/file, "Use POST", the form encoding, the hardware routes, and last
//   the hand-over of the command to the coordinator.
//
// The refusal for want of a session (401) names the station's language as
// the coordinator last published it, so a page that is not signed in yet
// speaks the station's language.
//
// The checks keep no state between requests. An empty API token refuses
// every /api/ request (a missing token must never open the API), and the
// per-request re-read of `auth_enabled` falls back to the start-up value
// when web.conf cannot be read, including when it has gone missing.
//
// Thread safety: the handler is called by the 4 HTTP workers at once; it
// shares only the snapshot (read lock), the operator account (its own mutex)
// and the command channel's sending end.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "xrn-runtime/base/command_channel.h"
#include "xrn-runtime/http/http_server.h"
#include "xrn-runtime/stores/operator_account.h"

namespace xrn {

inline constexpr std::chrono::milliseconds kStationReplyTimeout{30000};
inline constexpr std::string_view kSessionCookieName = "station_session";

// What the checks reach beyond the server context.
struct RequestRoutes {
    std::shared_ptr<SharedSnapshot> snapshot;
    Sender<StationRequest> commands;
    std::shared_ptr<OperatorAuth> auth;
    std::chrono::milliseconds reply_timeout = kStationReplyTimeout;  // tests shorten it
};

// Decides one request (the whole list of checks above).
HttpResponse handle_station_request(const HttpServerContext& context, RequestRoutes& routes,
                                    const HttpRequest& request);

// The handler for HttpServerContext::handler; it owns the routes.
HttpRequestHandler make_request_handler(RequestRoutes routes);

// "Bearer " + token compared with the Authorization value in constant time
// (the time depends on the token's length only). False for an empty token.
bool bearer_token_matches(std::string_view api_token, std::string_view authorization);

// The value of the station_session cookie in a Cookie header, or "".
std::string session_cookie_token(std::string_view cookie_header);

}  // namespace xrn
