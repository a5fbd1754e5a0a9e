// API commands on the TNC interfaces as a whole: reconnect one interface at
// once, make every waiting reconnect due now, start a link test ("ping")
// and poll its result, and the statistics report.
//
// The link test itself (key, frame, matching, timing) lives in link_test.h;
// these commands check the operator's fields in a fixed order before it
// runs. `ping/status` never fails for a key it does not know: a test that
// was replaced or dropped answers {"status":"lost"}.
//
// Thread safety: coordinator thread only (called by the command router).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "xrn-runtime/base/callsign.h"
#include "xrn-runtime/base/command_channel.h"

namespace xrn {

struct Station;

inline constexpr std::string_view kApiLocalPing = "Local ping";
inline constexpr std::string_view kApiSelfPingPath = "Self ping path";
inline constexpr std::string_view kApiInvalidPingPath = "Invalid ping path";
inline constexpr std::string_view kApiInterfaceChanged = "Interface disabled or changed";
inline constexpr std::string_view kApiSetCallsign = "Set a callsign first";
inline constexpr std::size_t kApiPingMaxHops = 8;
// One word more than a path may hold is read, so a long path is told apart
// from a full one.
inline constexpr std::size_t kApiPingPathWords = kApiPingMaxHops + 1;

// The link test's path: words split at white space or commas, empty words
// skipped, at most the first 9 read, each a callsign (the first bad one's
// error ends it).
std::expected<std::vector<Callsign>, std::string> api_ping_path(std::string_view text);

// Fields `interface`, `name`. {"ok":true}
StationReply api_reconnect(Station& station, StationRequest& request, std::uint64_t now_ms);
// {"ok":true}
StationReply api_retry(Station& station, StationRequest& request, std::uint64_t now_ms);
// Fields `interface`, `call`, `via`. {"repeat","key","timeout":15000}
StationReply api_ping(Station& station, StationRequest& request, std::uint64_t now_ms);
// Fields `interface`, `key`. {"status","ms"} or {"status":"lost"}
StationReply api_ping_status(Station& station, StationRequest& request, std::uint64_t now_ms);
// The statistics report.
StationReply api_stats(Station& station, StationRequest& request, std::uint64_t now_ms);

}  // namespace xrn
