// Raising notifications and the operator presence rule.
//
// A notification goes, by its kind's settings, into the in-app list (at most
// 100), the sound list (at most 100) and, as a desktop event, to the desktop
// shell (a native notification, or tones alone). Desktop events are only ever
// offered: a full or closed channel loses the event. Nothing is raised while
// the station is stopping, and a YAPP notification needs YAPP enabled.
//
// Thread safety: coordinator thread only.
#pragma once

#include <string>

#include "xrn-runtime/config/notifications.h"

namespace xrn {

struct Station;

// Kinds 1 to 9.
void station_notify(Station& station, NotificationKind kind, std::string title, std::string body);

// The same rules; used for application_started and yapp.
void station_notify_with_body(Station& station, NotificationKind kind, std::string title, std::string body);

// "always": present; "dnd": absent; otherwise present while the last
// heartbeat is at most the heartbeat time-out old.
bool station_operator_present(const Station& station);

}  // namespace xrn
