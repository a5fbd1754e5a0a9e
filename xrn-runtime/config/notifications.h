// Notification kinds and their per-kind channel settings.
//
// The kinds double as configuration and JSON names, so their order and
// spelling are fixed. `NotificationSettings` is a plain value held inside
// `StationConfig`; it carries no behaviour. Safe for concurrent use (pure
// data and constexpr tables).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace xrn {

enum class NotificationKind : std::uint8_t {
    application_started = 0,
    incoming_connection = 1,
    outgoing_connection = 2,
    terminal_message = 3,
    disconnection = 4,
    mailbox = 5,
    yapp = 6,
    tnc_connected = 7,
    tnc_disconnected = 8,
    mheard_new_station = 9,
    critical = 10,
};

inline constexpr std::size_t kNotificationKindCount = 11;

// Names in kind order (index = numeric value of the kind).
inline constexpr std::array<std::string_view, kNotificationKindCount> kNotificationKindNames = {
    "application_started", "incoming_connection", "outgoing_connection",
    "terminal_message",    "disconnection",       "mailbox",
    "yapp",                "tnc_connected",       "tnc_disconnected",
    "mheard_new_station",  "critical",
};

inline constexpr std::string_view notification_kind_name(NotificationKind kind) {
    return kNotificationKindNames[static_cast<std::size_t>(kind)];
}

inline constexpr std::optional<NotificationKind> notification_kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kNotificationKindCount; ++i) {
        if (kNotificationKindNames[i] == name) return static_cast<NotificationKind>(i);
    }
    return std::nullopt;
}

// The four channels of one kind.
struct NotificationChannels {
    bool in_app = true;
    bool native = true;
    bool telegram = false;    // stored and written back; nothing sends on it
    std::uint8_t sound = 0;   // number of alert tones, 0..3

    friend bool operator==(const NotificationChannels&, const NotificationChannels&) = default;
};

struct NotificationSettings {
    std::array<NotificationChannels, kNotificationKindCount> kinds{};

    NotificationChannels& operator[](NotificationKind kind) {
        return kinds[static_cast<std::size_t>(kind)];
    }
    const NotificationChannels& operator[](NotificationKind kind) const {
        return kinds[static_cast<std::size_t>(kind)];
    }
    friend bool operator==(const NotificationSettings&, const NotificationSettings&) = default;
};

// The station's defaults: every kind on in-app and native, tones by weight of
// the event, new MHeard stations silent.
inline constexpr NotificationSettings notification_settings_default() {
    NotificationSettings s;
    constexpr std::uint8_t tones[kNotificationKindCount] = {1, 1, 1, 1, 0, 2, 1, 3, 3, 0, 3};
    for (std::size_t i = 0; i < kNotificationKindCount; ++i) {
        s.kinds[i] = NotificationChannels{true, true, false, tones[i]};
    }
    s.kinds[static_cast<std::size_t>(NotificationKind::mheard_new_station)] =
        NotificationChannels{false, false, false, 0};
    return s;
}

}  // namespace xrn
