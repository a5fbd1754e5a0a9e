// The platform half of the hardware API's TCP test: one connect attempt
// that is closed at once. Name lookup and the connect itself are the TNC
// transport's (xrn-tnc/tcp_connect.h); the test's own rules (one deadline,
// how many addresses, what counts as success) stay in the hardware API.
//
// Thread safety: a plain function, safe from any thread; it blocks up to
// its time-out.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "xrn-tnc/tcp_connect.h"

namespace xrn {

// Connects to `address` within `timeout` and closes the connection at once;
// no byte is sent. The error is the connect's text.
std::expected<void, std::string> tcp_probe_connect(const TcpAddress& address,
                                                   std::chrono::milliseconds timeout);

}  // namespace xrn
