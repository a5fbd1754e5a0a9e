// Fuzzes the request reader and the form decoder. The first input byte sets
// how many bytes each read hands out (1 to 256), so that the head's end
// marker and the body fall across read boundaries in every way; the rest is
// what the peer sends before it closes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "xrn-runtime/http/http_server.h"

namespace {

class FuzzConnection : public xrn::HttpConnection {
public:
    FuzzConnection(std::string_view input, std::size_t chunk) : input_(input), chunk_(chunk) {}

    std::expected<void, std::string> prepare(std::chrono::milliseconds) override { return {}; }

    xrn::HttpReadResult read(char* buffer, std::size_t size, xrn::HttpClock::time_point) override {
        if (input_.empty()) return {xrn::HttpReadStatus::end_of_stream, 0, {}};
        const std::size_t n = std::min({size, chunk_, input_.size()});
        std::memcpy(buffer, input_.data(), n);
        input_.remove_prefix(n);
        return {xrn::HttpReadStatus::data, n, {}};
    }

    std::expected<void, std::string> write(std::string_view) override { return {}; }

    xrn::HttpClock::time_point now() const override { return {}; }

private:
    std::string_view input_;
    std::size_t chunk_;
};

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = static_cast<std::size_t>(data[0]) + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    FuzzConnection connection(input, chunk);
    auto request = xrn::http_read_request(connection);
    if (!request) {
        check(!request.error().empty());
        return 0;
    }
    check(!request->path.empty() && request->path.front() == '/');
    check(request->path.size() + request->query.size() <= xrn::kHttpMaxTargetBytes);
    check(request->body.size() <= xrn::kHttpMaxUploadBodyBytes);
    for (const auto& [name, value] : request->headers) {
        check(!name.empty());
        for (char c : name) check(!(c >= 'A' && c <= 'Z'));
    }
    if (request->headers.contains("content-length") == false) check(request->body.empty());

    for (std::string_view text : {std::string_view(request->query), std::string_view(request->body)}) {
        auto fields = xrn::parse_form_fields(text);
        if (fields) check(fields->size() <= xrn::kHttpMaxFormFields);
    }
    return 0;
}
