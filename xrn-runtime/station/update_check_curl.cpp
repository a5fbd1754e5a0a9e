// The update check's HTTPS request, through libcurl.
//
// Locked down to what the check needs: https only (also for any redirect,
// though none is followed), the peer's certificate and host name verified,
// no signals (the request runs on its own thread), a 5 s time-out for the
// whole transfer, and the answer cut off past its size limit. A loopback
// host never goes through a proxy from the environment.
#include <curl/curl.h>

#include <mutex>

#include "xrn-runtime/station/update_check.h"

namespace xrn {

namespace {

struct Body {
    std::string text;
    std::size_t limit = 0;
    bool too_long = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto& body = *static_cast<Body*>(user);
    const std::size_t bytes = size * count;
    if (bytes > body.limit - body.text.size()) {
        body.too_long = true;
        return 0;  // makes curl end the transfer with a write error
    }
    try {
        body.text.append(data, bytes);
    } catch (...) {
        // No exception may cross back into curl's C code.
        body.too_long = true;
        return 0;
    }
    return bytes;
}

struct Easy {
    CURL* handle = curl_easy_init();
    ~Easy() {
        if (handle) curl_easy_cleanup(handle);
    }
};

bool global_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

}  // namespace

std::expected<std::string, std::string> update_https_get(const UpdateFeed& feed, std::size_t max_bytes) {
    if (feed.url.rfind("https://", 0) != 0) return std::unexpected(std::string("Only https URLs are fetched"));
    if (!global_ready()) return std::unexpected(std::string("HTTPS client unavailable"));
    Easy easy;
    if (!easy.handle) return std::unexpected(std::string("HTTPS client unavailable"));
    CURL* h = easy.handle;
    Body body;
    body.limit = max_bytes;
    char error[CURL_ERROR_SIZE] = {};

    bool set = true;
    set &= curl_easy_setopt(h, CURLOPT_URL, feed.url.c_str()) == CURLE_OK;
    set &= curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    set &= curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    set &= curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    set &= curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    set &= curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    set &= curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    set &= curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kUpdateTimeoutMs) == CURLE_OK;
    set &= curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUpdateUserAgent).c_str()) == CURLE_OK;
    set &= curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1") == CURLE_OK;
    set &= curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes)) == CURLE_OK;
    set &= curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect) == CURLE_OK;
    set &= curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK;
    set &= curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error) == CURLE_OK;
    if (!feed.ca_file.empty()) set &= curl_easy_setopt(h, CURLOPT_CAINFO, feed.ca_file.c_str()) == CURLE_OK;
    if (!set) return std::unexpected(std::string("HTTPS client refused its settings"));

    const CURLcode result = curl_easy_perform(h);
    if (body.too_long) return std::unexpected(std::string("Answer too long"));
    if (result != CURLE_OK) return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(result)));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return std::unexpected("HTTP status " + std::to_string(status));
    return std::move(body.text);
}

}  // namespace xrn
