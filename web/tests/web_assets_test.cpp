// The route table serves every file of the web UI under its path and content
// type, with the bytes that were embedded from web/.
#include "web/web_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The file as the build embeds it: the script is the one the build joins from
// web/src, the others are the files of web/ as they are.
std::string read_source(const std::string& relative) {
    const std::string root = relative == "app.js" ? XRN_BINARY_DIR : XRN_SOURCE_DIR;
    std::ifstream in(root + "/web/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WebAssets, EveryRouteServesItsFileWithItsContentType) {
    struct Case {
        const char* path;
        const char* file;
        const char* content_type;
    };
    const Case cases[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/app.css", "app.css", "text/css; charset=utf-8"},
        {"/app.js", "app.js", "text/javascript; charset=utf-8"},
        {"/icons.svg", "icons.svg", "image/svg+xml"},
        {"/corvanth-logo.png", "corvanth-logo.png", "image/png"},
        {"/corvanth-station-icon.png", "corvanth-station-icon.png", "image/png"},
        {"/lang/en.json", "lang/en.json", "application/json; charset=utf-8"},
        {"/lang/pl.json", "lang/pl.json", "application/json; charset=utf-8"},
    };
    EXPECT_EQ(xrn::web_static_assets().size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const xrn::StaticAsset* asset = xrn::web_asset_find(c.path);
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->content_type, c.content_type);
        const std::string expected = read_source(c.file);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(asset->bytes, expected);
    }
}

TEST(WebAssets, PathsAreComparedExactly) {
    for (const char* path : {"/index.html", "/APP.CSS", "/app.css/", "/lang/de.json", "", "/app.js?x=1"}) {
        EXPECT_EQ(xrn::web_asset_find(path), nullptr) << path;
    }
}

}  // namespace
