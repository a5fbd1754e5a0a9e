// The update check's decisions: which answer of the release feed counts as a
// newer release, and the text the snapshot shows for it. The download itself
// is update_check_curl.cpp; the thread is a detached named thread that holds
// its own reference to the result cell, so a station dropped meanwhile
// leaves the late answer in a cell nobody reads.
#include "xrn-runtime/station/update_check.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <charconv>
#include <utility>

#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/station/tnc_connector.h"
#include "xrn-runtime/stores/random_bytes.h"

#ifndef XRN_RELEASE_FEED_URL
// A build may define its own feed here. The default is wrapped in std::string because a
// string_view doesn't convert to one implicitly.
#define XRN_RELEASE_FEED_URL std::string(kProjectReleaseFeedUrl)
#endif

namespace xrn {

// Set by the build from the project version.
const std::string_view kStationVersion = XRN_STATION_VERSION;

namespace {

using Json = nlohmann::json;

// True only for a member that exists and is the boolean false. A missing key, null, 0 or "false"
// all give false, so evaluate refuses the record.
bool is_json_false(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && !it->get<bool>();
}

// The type is tested before get_ref, which throws when the value isn't a string.
bool string_member_equals(const Json& object, const char* key, std::string_view wanted) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == wanted;
}

// Name and state must match within the same element; entries that aren't objects are skipped. An
// empty result is no reason to drop the release: evaluate writes null for the file.
std::optional<std::string> asset_uploaded(const Json& record, std::optional<std::string_view> asset) {
    if (!asset) return std::nullopt;
    const auto assets = record.find("assets");
    if (assets == record.end() || !assets->is_array()) return std::nullopt;
    for (const auto& element : *assets) {
        if (!element.is_object()) continue;
        if (string_member_equals(element, "name", *asset) && string_member_equals(element, "state", "uploaded")) {
            return std::string(*asset);
        }
    }
    return std::nullopt;
}

// Yields a text only if every test passes, and doesn't say which one failed. With own version
// 0.1.7, tag v0.10.0 gives {0,10,0} > {0,1,7}, decided by the second number.
std::optional<std::string> evaluate(std::string_view body, std::string_view own_version,
                                    std::optional<std::string_view> asset, std::uint64_t id) {
    const auto own = parse_version_triplet(own_version);
    if (!own) return std::nullopt;
    // The last argument turns exceptions off, so malformed input comes back as a discarded value,
    // tested on the next line.
    const Json record = Json::parse(body.begin(), body.end(), nullptr, false);
    if (record.is_discarded() || !record.is_object()) return std::nullopt;
    if (!is_json_false(record, "draft") || !is_json_false(record, "prerelease")) return std::nullopt;
    const auto tag = record.find("tag_name");
    if (tag == record.end() || !tag->is_string()) return std::nullopt;
    // tag_text refers into `record`, and `latest` is a view of the same characters without the
    // "v". Both hold only while `record` lives and stays unchanged, which is until the text is
    // built.
    const std::string& tag_text = tag->get_ref<const std::string&>();
    if (tag_text.empty() || tag_text.front() != 'v') return std::nullopt;
    const std::string_view latest = std::string_view(tag_text).substr(1);
    const auto theirs = parse_version_triplet(latest);
    // Arrays compare number by number: only a strictly newer release counts.
    if (!theirs || !(*theirs > *own)) return std::nullopt;
    const auto file = asset_uploaded(record, asset);
    return json_object({
        {"current", json_string(own_version)},
        {"latest", json_string(latest)},
        {"file", file ? json_string(*file) : json_null()},
        {"id", json_string(std::to_string(id))},
    });
}

}  // namespace

void update_result_set(UpdateResult& cell, std::string text) {
    std::lock_guard lock(cell.mutex);
    // The first text stays for good, so readers never see the release or its id change under them.
    if (!cell.text) cell.text = std::move(text);
}

std::optional<std::string> update_result_get(const UpdateResult& cell) {
    std::lock_guard lock(cell.mutex);
    // The copy is made while the lock is held, so the caller can use it without the mutex.
    return cell.text;
}

void update_result_fail(UpdateResult& cell) {
    std::lock_guard lock(cell.mutex);
    // A text stored earlier wins: a later failure leaves the cell as it is.
    if (!cell.text) cell.failed = true;
}

bool update_result_failed(const UpdateResult& cell) {
    std::lock_guard lock(cell.mutex);
    return cell.failed;
}

std::string update_status_json(const UpdateStatus& cell, bool checks_enabled) {
    if (!checks_enabled || !cell) return json_null();
    auto text = update_result_get(*cell);
    return text ? std::move(*text) : json_null();
}

UpdateFeed update_feed_of_build() { return UpdateFeed{XRN_RELEASE_FEED_URL, ""}; }

// Chosen when compiling, so the result describes the platform the program was built for. Without a
// value a newer release is still shown, with no file.
std::optional<std::string_view> update_installer_asset() {
#if defined(_WIN32) && (defined(_M_X64) || defined(__x86_64__))
    return "XRN-Terminal-Windows-x64-setup.exe";
#elif defined(__linux__) && defined(__x86_64__)
    return "xrn-terminal-linux-amd64.deb";
#elif defined(__APPLE__) && defined(__aarch64__)
    return "XRN-Terminal-macOS-arm64.dmg";
#else
    return std::nullopt;
#endif
}

std::optional<std::array<std::uint32_t, 3>> parse_version_triplet(std::string_view text) {
    std::array<std::uint32_t, 3> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::size_t dot = text.find('.');
        // The first two parts end at the next dot; the third is all that remains. For "0.10.0" the
        // parts are "0", "10" and "0", while a fourth number would leave a dot in the last part
        // and fail the digit test.
        const std::string_view part = i + 1 < numbers.size() ? text.substr(0, dot) : text;
        if (i + 1 < numbers.size() && dot == std::string_view::npos) return std::nullopt;
        // A lone "0" is allowed, but "01" and "00" are not, so each version has exactly one
        // spelling.
        if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
        }
        // After the digit test, overflow is what can still go wrong: 4294967296 doesn't fit into
        // 32 bits and is reported as an error.
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), numbers[i]);
        if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        if (i + 1 < numbers.size()) text.remove_prefix(dot + 1);
    }
    return numbers;
}

std::optional<std::string> update_text_from_release(std::string_view body, std::string_view own_version,
                                                    std::optional<std::string_view> asset, std::uint64_t id) {
    // Since no exception leaves this function, the checking thread goes on and marks the cell as
    // failed instead of ending without a trace.
    try {
        return evaluate(body, own_version, asset, id);
    } catch (...) {
        // Out of memory on a huge record: the check fails silently like any other.
        return std::nullopt;
    }
}

std::optional<std::string> check_latest_release(const UpdateFeed& feed) {
    auto body = update_https_get(feed, kUpdateMaxAnswerBytes);
    if (!body) return std::nullopt;
    std::array<std::uint8_t, 8> bytes{};
    if (!random_bytes(bytes)) return std::nullopt;
    // The byte order of the machine affects the number but not its use, since the bytes are random
    // anyway.
    const std::uint64_t id = std::bit_cast<std::uint64_t>(bytes);
    return update_text_from_release(*body, kStationVersion, update_installer_asset(), id);
}

void start_update_check(const UpdateStatus& cell) { start_update_check(cell, update_feed_of_build()); }

void start_update_check(const UpdateStatus& cell, UpdateFeed feed) {
    // In both cases the cell is left alone: it gets no text and no failed mark.
    if (!cell || feed.url.empty()) return;
    // A thread that cannot start means no check this time.
    (void)start_named_thread(kUpdateCheckThreadName, [cell, feed = std::move(feed)] {
        // An empty result also covers a feed that answered properly but had nothing newer, so the
        // failed mark means "no text came of it" and not necessarily a broken connection.
        if (auto text = check_latest_release(feed)) {
            update_result_set(*cell, std::move(*text));
        } else {
            update_result_fail(*cell);
        }
    });
}

}  // namespace xrn
