// The platform's sockets behind `HttpListener` and `HttpConnection`
// (http_socket_posix.cpp on Linux): close-on-exec descriptors, writes that
// never raise SIGPIPE, reads bounded by a deadline.
//
// Thread safety: the functions are safe from any thread; each object they
// return is used by one thread at a time.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "xrn-runtime/http/http_server.h"
#include "xrn-runtime/station/socket_address.h"

namespace xrn {

// A non-blocking TCP listener bound to `address` (port 0: the system chooses).
// The error is the system's text alone; the caller adds its prefix.
std::expected<std::unique_ptr<HttpListener>, std::string> http_bind_listener(
    const SocketAddress& address);

// 127.0.0.1, a port that the system chooses.
std::expected<std::unique_ptr<HttpListener>, std::string> http_bind_loopback_listener();

// Wraps an open stream socket descriptor (a socketpair end in tests) and
// takes ownership of it.
std::unique_ptr<HttpConnection> http_connection_from_descriptor(int descriptor);

// How the accept loop treats an accept error number: `failed` only when the
// listener itself is broken; resource shortages ask for a pause; everything
// else (aborted connections, interrupts, pending network errors) is retried
// like "would block".
HttpAcceptStatus http_accept_error_status(int error_number);

}  // namespace xrn
