// The accept loop and its workers.
//
// The loop only accepts and queues, so a slow client never holds it up; the
// queue of 8 bounds the backlog and the 4 workers bound the parallel work.
// The workers are detached: each holds the shared context and the shared
// receiving end, so both stay valid until the last worker has drained the
// queue, and a new server start in the same process never meets a worker of
// the old one using freed state. Transient accept errors (a connection
// aborted before it was taken, a signal, a full descriptor table) must not end
// the station, so only a broken listener ends the loop.
#include <exception>
#include <system_error>
#include <thread>

#include "xrn-runtime/base/channel.h"
#include "xrn-runtime/http/http_server.h"

namespace xrn {
namespace {

using ConnectionQueue = Receiver<std::unique_ptr<HttpConnection>>;

void serve_connection(const HttpServerContext& context, std::unique_ptr<HttpConnection> connection) {
    try {
        // The error is the peer's problem (gone, too slow); nothing to report.
        (void)http_handle_request(context, *connection);
    } catch (...) {
        // A failing request must not take a worker away from the others.
    }
}

void run_worker(std::shared_ptr<const HttpServerContext> context,
                std::shared_ptr<ConnectionQueue> queue) noexcept {
    try {
        for (;;) {
            auto next = queue->recv();
            if (!next) break;  // closed and drained
            serve_connection(*context, std::move(*next));
        }
    } catch (...) {
    }
}

}  // namespace

std::expected<void, std::string> http_handle_request(const HttpServerContext& context,
                                                     HttpConnection& connection) {
    if (auto ready = connection.prepare(context.timeouts.io); !ready) return ready;
    auto request = http_read_request(connection, context.timeouts);
    if (!request) {
        auto sent = http_send_response(connection, 400, "text/plain; charset=utf-8", request.error());
        connection.linger();
        return sent;
    }
    const HttpResponse response = context.handler
                                      ? context.handler(context, *request)
                                      : http_serve_static_asset(context.assets, *request);
    return http_send(connection, response);
}

std::expected<void, std::string> http_accept_loop(std::shared_ptr<const HttpServerContext> context,
                                                  std::unique_ptr<HttpListener> listener) {
    if (!context || !context->stop) return std::unexpected("HTTP server has no stop flag");
    if (!listener) return std::unexpected("HTTP server has no listener");
    if (auto ok = listener->set_nonblocking(); !ok) return ok;

    auto [queue_sender, queue_receiver] =
        make_channel<std::unique_ptr<HttpConnection>>(kHttpConnectionQueueCapacity);
    {
        auto shared_receiver = std::make_shared<ConnectionQueue>(std::move(queue_receiver));
        for (std::size_t i = 0; i < kHttpWorkerCount; ++i) {
            try {
                std::thread(run_worker, context, shared_receiver).detach();
            } catch (const std::system_error& error) {
                // Workers already started end once the sender below is dropped.
                return std::unexpected(std::string("HTTP worker: ") + error.what());
            }
        }
        // From here on only the workers hold the receiving end: when none is
        // left, queueing reports closed and the connection is shed.
    }

    const std::atomic<bool>& stop = *context->stop;
    std::expected<void, std::string> result;
    while (!stop.load()) {
        HttpAcceptResult accepted = listener->accept();
        switch (accepted.status) {
        case HttpAcceptStatus::accepted:
            // On full or closed the connection stays here and is closed at
            // once, without a byte.
            (void)queue_sender.try_send(std::move(accepted.connection));
            accepted.connection.reset();
            continue;
        case HttpAcceptStatus::would_block:
            listener->wait_readable(kHttpIdleWait);
            continue;
        case HttpAcceptStatus::back_off:
            // The listener stays readable while descriptors are short, so
            // waiting on it would spin.
            std::this_thread::sleep_for(kHttpIdleWait);
            continue;
        case HttpAcceptStatus::failed:
            result = std::unexpected(std::move(accepted.error));
            break;
        }
        break;
    }
    queue_sender.reset();
    listener.reset();
    return result;
}

}  // namespace xrn
