// What the station sends to the desktop shell.
//
// The station holds the sending end of a channel of 64 `DesktopEvent`s and
// only ever offers events without waiting (a full or closed channel loses the
// event); the desktop supervisor holds the receiving end. An autostart
// request carries its own one-answer reply channel; the station waits 5 s.
#pragma once

#include "xrn-runtime/base/channel.h"
#include "xrn-runtime/config/notifications.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace xrn {

inline constexpr std::size_t kDesktopEventCapacity = 64;

struct NotificationEntry {
    std::uint64_t id = 0;
    std::optional<std::uint64_t> time;  // Unix seconds; absent before 1970
    NotificationKind kind = NotificationKind::application_started;
    std::string title;
    std::string body;
    std::uint8_t sound = 0;
};

enum class AutostartWanted { query, on, off };

// The resulting state of start-with-the-session, or an error text.
using AutostartReply = std::expected<bool, std::string>;

struct DesktopNotificationEvent {
    NotificationEntry entry;
};

struct DesktopTonesEvent {
    std::uint8_t count = 0;
};

struct DesktopAutostartEvent {
    AutostartWanted wanted = AutostartWanted::query;
    Sender<AutostartReply> reply;
};

using DesktopEvent = std::variant<DesktopNotificationEvent, DesktopTonesEvent, DesktopAutostartEvent>;

}  // namespace xrn
