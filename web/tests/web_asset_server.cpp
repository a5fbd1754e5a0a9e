// Serves the web UI's files from the real accept loop for the browser tests:
// 127.0.0.1 on a port the system chooses, the address printed as one line
// ("http://127.0.0.1:PORT/"), every "/api/" path answered 404 (the tests
// answer the API themselves by intercepting those requests in the browser).
// Ends when its standard input closes, so a test runner that dies takes the
// server with it.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "web/web_assets.h"
#include "xrn-runtime/http/http_server.h"
#include "xrn-runtime/http/http_socket.h"
#include "xrn-runtime/station/socket_address.h"

int main() {
    auto listener = xrn::http_bind_loopback_listener();
    if (!listener) {
        std::fprintf(stderr, "web_asset_server: %s\n", listener.error().c_str());
        return 1;
    }
    auto context = std::make_shared<xrn::HttpServerContext>();
    context->listener_address = (*listener)->local_address();
    context->assets = xrn::web_static_assets();
    context->handler = [](const xrn::HttpServerContext& ctx, const xrn::HttpRequest& request) {
        if (request.path.starts_with("/api/")) {
            return xrn::http_text_response(404, "text/plain", "Not found");
        }
        return xrn::http_serve_static_asset(ctx.assets, request);
    };
    const std::shared_ptr<std::atomic<bool>> stop = context->stop;

    std::string loop_error;
    std::thread runtime([&loop_error, context, l = std::move(*listener)]() mutable {
        auto result = xrn::http_accept_loop(context, std::move(l));
        if (!result) loop_error = result.error();
    });

    std::printf("http://%s/\n", xrn::socket_address_text(context->listener_address).c_str());
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
    }
    stop->store(true);
    runtime.join();
    if (!loop_error.empty()) {
        std::fprintf(stderr, "web_asset_server: %s\n", loop_error.c_str());
        return 1;
    }
    return 0;
}
