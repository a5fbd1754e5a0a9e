// The update check: once per station build, a background thread asks the
// project's release feed for its latest release and, only when that release
// is strictly newer than this program, stores a small JSON text that the
// state snapshot shows under "update". Nothing is downloaded or installed,
// and a failed check leaves no trace (no retries, no log line).
//
// The feed's address is a build setting (the CMake cache variable
// XRN_RELEASE_FEED_URL): the project's own latest-release record unless the
// build names another one or none (no feed: no check). The test programs and
// CI's builds use their local HTTPS server or none, so no test run reaches
// the network. The request is HTTPS only, with the certificate and host name
// checked, no redirect followed, the "User-Agent" "Corvanth" and a 5 s
// time-out; at most 512 KiB of answer is read (update_check_curl.cpp).
//
// The stored text: {"current":"0.1.7","latest":"X.Y.Z","file":<asset name
// or null>,"id":"<random u64>"}.
//
// Thread safety: the result cell may be read and set from any thread; the
// rest is pure or runs on the "release-check" thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace xrn {

inline constexpr std::string_view kUpdateCheckThreadName = "release-check";
inline constexpr std::string_view kUpdateUserAgent = "Corvanth";
inline constexpr long kUpdateTimeoutMs = 5000;
inline constexpr std::size_t kUpdateMaxAnswerBytes = 524288;

// The program's own version: the project version of the build, which its
// package carries too. The update check compares releases with it and the
// API's build information shows it.
extern const std::string_view kStationVersion;

// The project's latest-release record: the build's feed unless the build
// says otherwise (the CMake setting takes its default from this line).
inline constexpr std::string_view kProjectReleaseFeedUrl =
    "https://api.github.com/repos/corvanth/corvanth-station/releases/latest";

// The set-once result cell, shared by the station and its check thread.
struct UpdateResult {
    mutable std::mutex mutex;
    std::optional<std::string> text;  // the release JSON, set at most once
    bool failed = false;  // the check ended without a newer release (unreachable feed included)
};

using UpdateStatus = std::shared_ptr<UpdateResult>;

// Sets the cell unless it is already set.
void update_result_set(UpdateResult& cell, std::string text);
std::optional<std::string> update_result_get(const UpdateResult& cell);
// A check that found nothing to show leaves only this mark, which nothing
// shows to the operator.
void update_result_fail(UpdateResult& cell);
bool update_result_failed(const UpdateResult& cell);

// What the snapshot shows: the stored text when checks are enabled and the
// cell is set, else "null".
std::string update_status_json(const UpdateStatus& cell, bool checks_enabled);

// Where the check asks. An empty `ca_file` means the system's certificate
// store; tests name their own certificate authority.
struct UpdateFeed {
    std::string url;
    std::string ca_file;
};

// The feed compiled into this build; its url is empty when the build was
// told to have none.
UpdateFeed update_feed_of_build();

// The installer asset of the platform this program was built for, or none.
std::optional<std::string_view> update_installer_asset();

// Exactly three decimal numbers separated by ".", each fitting in 32 bits,
// without sign or leading zeros ("0" itself is allowed).
std::optional<std::array<std::uint32_t, 3>> parse_version_triplet(std::string_view text);

// Steps after the download: the record's JSON (parsed), draft and
// prerelease both JSON false, "tag_name" "v" and a version strictly newer
// than `own_version`, and the asset lookup; then the stored text with `id`.
// Nothing for anything else.
std::optional<std::string> update_text_from_release(std::string_view body, std::string_view own_version,
                                                    std::optional<std::string_view> asset, std::uint64_t id);

// The whole check against `feed` for this program's version and asset.
std::optional<std::string> check_latest_release(const UpdateFeed& feed);

// Starts the one-shot "release-check" thread that runs the check and fills
// the cell unless it is already set, or marks it failed. The thread is not
// joined; when it cannot start, or the feed is empty, no check takes place.
void start_update_check(const UpdateStatus& cell);
void start_update_check(const UpdateStatus& cell, UpdateFeed feed);

// HTTPS client (update_check_curl.cpp): the body of a GET with a 2xx status,
// or the failure's text. Only https URLs are fetched; redirects are not
// followed (a 3xx answer is a failure), and an answer over `max_bytes` fails.
std::expected<std::string, std::string> update_https_get(const UpdateFeed& feed, std::size_t max_bytes);

}  // namespace xrn
