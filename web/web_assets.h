// The web UI's files as the HTTP server serves them: the page at "/", its
// style sheet, script, icon sprite, the two logo images and the two UI
// translation tables, each with its content type. The bytes are compiled into
// the program, so the views stay valid for its whole run.
//
// Thread safety: read-only data; safe from any thread.
#pragma once

#include <span>
#include <string_view>

#include "xrn-runtime/http/http_server.h"

namespace xrn {

// The table for `HttpServerContext::assets`.
std::span<const StaticAsset> web_static_assets();

// The asset served at exactly `path` (no decoding, no folding), or nullptr.
const StaticAsset* web_asset_find(std::string_view path);

}  // namespace xrn
