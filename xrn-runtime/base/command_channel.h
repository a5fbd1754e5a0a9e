// What the HTTP side and the coordinator exchange: a command goes to the
// coordinator as a `StationRequest` over the command channel (capacity 8) and
// comes back as one `StationReply` over the request's own reply channel
// (capacity 1); the station's state goes the other way as the published
// snapshot text in a `SharedSnapshot`.
//
// The snapshot is held as an immutable shared text: the coordinator swaps in
// a new pointer under the write lock and readers copy the pointer under the
// read lock, so neither side ever holds the lock while rendering or writing
// a text to a socket, and a reader always sees one whole publication.
//
// Thread safety: a SharedSnapshot may be read and published from any thread
// at once. Channel ends follow channel.h.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "xrn-runtime/base/channel.h"
#include "xrn-runtime/base/form_fields.h"
#include "xrn-runtime/base/json_writer.h"

namespace xrn {

inline constexpr std::size_t kCommandChannelCapacity = 8;

// A command's successful answer: the body and its content type.
struct StationAnswer {
    std::string body;
    std::string content_type{kJsonContentType};
};

// The answer, or the error message that the HTTP side returns as
// 400 {"error":...}.
using StationReply = std::expected<StationAnswer, std::string>;

inline StationReply station_reply_json(std::string body) {
    return StationAnswer{std::move(body), std::string(kJsonContentType)};
}

inline StationReply station_reply_error(std::string message) {
    return std::unexpected(std::move(message));
}

struct StationRequest {
    std::string command;  // the path after "/api/", e.g. "mail/read"
    std::string body;     // the raw body; only "yapp/send" carries one
    FormFields fields;    // form fields of the body (of the query for "yapp/send")
    Sender<StationReply> reply;  // capacity 1; gets exactly one reply
};

struct SharedSnapshot {
    mutable std::shared_mutex mutex;
    std::shared_ptr<const std::string> text = std::make_shared<const std::string>("{}");
    // The station's language code, published beside the text: a page that is
    // not signed in learns it from the refusal and asks for the login in it.
    std::string language = "en";
};

// The current publication. Never null.
inline std::shared_ptr<const std::string> snapshot_current(const SharedSnapshot& snapshot) {
    std::shared_lock lock(snapshot.mutex);
    return snapshot.text;
}

// Replaces the publication; the text is rendered before the call, so the
// lock is held only for the swap.
inline void snapshot_publish(SharedSnapshot& snapshot, std::string text) {
    auto fresh = std::make_shared<const std::string>(std::move(text));
    std::unique_lock lock(snapshot.mutex);
    snapshot.text.swap(fresh);
    // The previous text is freed after the lock is released.
    lock.unlock();
}

inline std::string snapshot_language(const SharedSnapshot& snapshot) {
    std::shared_lock lock(snapshot.mutex);
    return snapshot.language;
}

// The write lock is taken only when the code changed.
inline void snapshot_publish_language(SharedSnapshot& snapshot, std::string_view language) {
    if (snapshot_language(snapshot) == language) return;
    std::unique_lock lock(snapshot.mutex);
    snapshot.language = std::string(language);
}

}  // namespace xrn
