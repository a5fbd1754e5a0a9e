// API commands that are not about radio: the web settings the UI shows and
// the two statistics settings it may change, the operator's presence (mode
// and heartbeat), test notifications on each channel, and the desktop
// shell's start-with-the-session switch.
//
// Every command that touches web.conf reads the file again rather than
// trusting a copy, and the ones that change it write the whole file back
// (backup copy, then the atomic save). The desktop shell is reached only
// through the station's desktop event channel; without one those commands
// say so. `desktop/autostart` is the one command that waits for another
// thread: up to 5 s for the shell's answer, during which the coordinator
// does nothing else.
//
// Nothing here writes a secret into an answer: web/details carries neither
// the token file nor the MQTT account.
//
// Thread safety: coordinator thread only (called by the command router).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "xrn-runtime/base/command_channel.h"
#include "xrn-runtime/config/web_config.h"

namespace xrn {

struct Station;

inline constexpr std::string_view kApiInvalidStatisticsSetting = "Invalid statistics setting";
inline constexpr std::string_view kApiInvalidStatisticsRetention = "Invalid statistics retention";
inline constexpr std::string_view kApiInvalidPresenceMode = "Invalid presence mode";
inline constexpr std::string_view kApiDesktopQueueBusy = "Kolejka powiadomień desktopowych jest zajęta";
inline constexpr std::string_view kApiNativeDesktopOnly =
    "Powiadomienia systemowe są dostępne tylko w aplikacji desktopowej";
inline constexpr std::string_view kApiSoundDesktopOnly =
    "Dźwięk systemowy jest dostępny tylko w aplikacji desktopowej";
inline constexpr std::string_view kApiUnknownTestChannel = "Nieznany kanał testowy powiadomień";
inline constexpr std::string_view kApiInvalidAutostart = "Invalid autostart setting";
inline constexpr std::string_view kApiDesktopUnavailable = "Desktop host unavailable";
inline constexpr std::string_view kApiDesktopPreferencesBusy = "Desktop preferences queue is busy";
inline constexpr std::string_view kApiDesktopNoResponse = "Desktop host did not respond";

inline constexpr std::string_view kTestNotificationTitle = "Test powiadomienia";
inline constexpr std::string_view kTestInAppBody = "To jest test Centrum powiadomień.";
inline constexpr std::string_view kTestNativeBody = "To jest test dymka systemowego.";

inline constexpr std::chrono::milliseconds kAutostartReplyWait{5000};

// The WebDetails object of web/details (9 members).
std::string web_details_json(const WebConfig& web, std::string_view path);

StationReply api_web_details(Station& station, StationRequest& request, std::uint64_t now_ms);
StationReply api_preferences_save(Station& station, StationRequest& request, std::uint64_t now_ms);
// {"ok":true,"presenceMode":..,"available":..}
StationReply api_presence_mode(Station& station, StationRequest& request, std::uint64_t now_ms);
// {"ok":true,"available":..}
StationReply api_presence_heartbeat(Station& station, StationRequest& request, std::uint64_t now_ms);
StationReply api_notifications_test(Station& station, StationRequest& request, std::uint64_t now_ms);
// {"enabled":..,"available":true}; waits kAutostartReplyWait for the shell.
StationReply api_desktop_autostart(Station& station, StationRequest& request, std::uint64_t now_ms);
// The same with another wait (tests).
StationReply api_desktop_autostart_waiting(Station& station, StationRequest& request,
                                           std::chrono::milliseconds wait);

}  // namespace xrn
