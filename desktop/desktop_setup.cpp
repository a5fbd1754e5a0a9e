// The pieces of the desktop set-up that hold rules: the API token, the page's
// start-up script and what the web view may navigate to. Origins are compared
// after parsing, never by text prefix, so "http://127.0.0.1:80@evil" or
// "http://127.0.0.1:8000.evil" never pass for the loopback origin.
#include "desktop/desktop_shell.h"
#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/stores/random_bytes.h"

#include <cctype>

namespace xrn {
namespace {

constexpr std::string_view kStartupScript = R"JS((function () {
  "use strict";
  var origin = __XRN_ORIGIN__;
  var bearer = __XRN_BEARER__;
  if (window.location.origin !== origin) return;
  window.__XRN_DESKTOP__ = true;
  var nativeFetch = window.fetch.bind(window);
  window.fetch = function (input, init) {
    var request = new Request(input, init);
    var url = new URL(request.url, window.location.href);
    if (url.origin !== origin || url.pathname.indexOf("/api/") !== 0) {
      return nativeFetch(request);
    }
    var headers = new Headers(request.headers);
    headers.set("Authorization", "Bearer " + bearer);
    return nativeFetch(new Request(request, { headers: headers, redirect: "error" }));
  };
})();
)JS";

void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return {};
    }
    return lower(url.substr(0, colon));
}

}  // namespace

std::expected<std::string, std::string> draw_api_token() { return random_hex(32); }

std::string desktop_startup_script(std::string_view origin, std::string_view token) {
    std::string text(kStartupScript);
    replace_all(text, "__XRN_ORIGIN__", json_string(origin));
    replace_all(text, "__XRN_BEARER__", json_string(token));
    return text;
}

std::string url_origin(std::string_view url) {
    const std::string scheme = scheme_of(url);
    if (scheme != "http" && scheme != "https") return {};
    std::string_view rest = url.substr(scheme.size() + 1);
    if (rest.substr(0, 2) != "//") return {};
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) return {};  // no user info on our origin
    if (authority.empty()) return {};
    std::string host_port = lower(authority);
    // Drop a default port so "http://h:80" and "http://h" are one origin.
    const std::string def = scheme == "http" ? ":80" : ":443";
    if (host_port.size() > def.size() && host_port.ends_with(def) && host_port.back() != ']') {
        host_port.resize(host_port.size() - def.size());
    }
    return scheme + "://" + host_port;
}

bool allow_navigation(Desktop& d, std::string_view origin, std::string_view url) {
    const std::string o = url_origin(url);
    if (!o.empty() && o == url_origin(origin)) return true;
    const std::string scheme = scheme_of(url);
    if ((scheme == "http" || scheme == "https") && d.shell) (void)d.shell->open_uri(std::string(url));
    return false;
}

void on_new_window(Desktop& d, std::string_view url) {
    const std::string scheme = scheme_of(url);
    if ((scheme == "http" || scheme == "https") && d.shell) (void)d.shell->open_uri(std::string(url));
}

}  // namespace xrn
