// The fixed words of the station's notifications in the desktop's language.
//
// The station runtime words its notifications in Polish (the mail-beacon
// title follows the station's language), and the API, the page and the
// stored history rely on those texts, so they stay as they are. A native
// notification is shown in the language of the desktop's catalog instead:
// the fixed titles and bodies are swapped for the other language's wording,
// and the connecting words around the data of a body ("przez", "Od:",
// "Interfejs") become English; callsigns, interface names, subjects and
// message text stay as sent. Polish keeps the Polish texts; every other
// language gets English, as the page does. Pure; safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace xrn {

struct NotificationText {
    std::string title;
    std::string body;
};

NotificationText notification_in_language(std::string_view language, std::string_view title,
                                          std::string_view body);

}  // namespace xrn
