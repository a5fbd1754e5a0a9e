// Detached threads with a system-visible name. The thread names itself
// before its body runs, so the body never sees an unnamed thread. Linux
// takes at most 15 characters for a thread name, so longer names are cut.
#include <string>
#include <system_error>
#include <thread>

#include "xrn-runtime/station/tnc_connector.h"
#include "xrn-tnc/thread_name.h"

namespace xrn {

std::expected<void, std::string> start_named_thread(std::string_view name, std::function<void()> body) {
    try {
        std::thread thread([name = std::string(name), body = std::move(body)]() mutable {
            name_current_thread(name.c_str());
            try {
                body();
            } catch (...) {
                // The body's own channel tells its owner that it ended unanswered.
            }
        });
        thread.detach();
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    return {};
}

}  // namespace xrn
