// The station's notification texts in the desktop's language.
#include "desktop/notification_texts.h"

#include <gtest/gtest.h>

namespace xrn {
namespace {

TEST(NotificationTexts, FixedWordsFollowTheLanguageAndTheDataStaysAsSent) {
    struct Case {
        const char* language;
        const char* title;
        const char* body;
        const char* want_title;
        const char* want_body;
    };
    const Case cases[] = {
        {"en", "Uruchomienie aplikacji", "XRN Terminal jest gotowy do pracy", "Application started",
         "XRN Terminal is ready"},
        {"en", "Nowe połączenie AX.25", "SP1ABC-7 przez tnc1", "New AX.25 connection", "SP1ABC-7 via tnc1"},
        {"en", "Połączono przez AX.25", "N0CALL przez radio", "Connected over AX.25", "N0CALL via radio"},
        // The message text after the interface is the caller's, even when it holds the words.
        {"en", "Nowa wiadomość w terminalu", "N0CALL przez tnc1: Od: ja przez radio", "New terminal message",
         "N0CALL via tnc1: Od: ja przez radio"},
        {"en", "Utrata połączenia z TNC", "Interfejs tnc1 · Connection reset by peer", "TNC connection lost",
         "Interface tnc1 · Connection reset by peer"},
        {"en", "Połączono z TNC", "Interfejs tnc1", "Connected to the TNC", "Interface tnc1"},
        {"en", "Nowa wiadomość MailBox", "Od: SP1ABC · Zebranie w piątek", "New MailBox message",
         "From: SP1ABC · Zebranie w piątek"},
        {"en", "MHeard", "Odebrano nową stacje: SP1ABC-1", "MHeard", "New station heard: SP1ABC-1"},
        {"en", "Odebrano plik YAPP", "Transfer pliku został zakończony.", "YAPP file received",
         "The file transfer has finished."},
        {"en", "Rozłączenie AX.25", "Disconnected by peer", "AX.25 disconnection", "Disconnected by peer"},
        {"en", "Test powiadomienia", "To jest test dymka systemowego.", "Notification test",
         "This is a test of the desktop notification."},
        // Bodies of another shape are not touched.
        {"en", "Nowe połączenie AX.25", "SP1ABC przez tnc 1", "New AX.25 connection", "SP1ABC przez tnc 1"},
        {"en", "Połączono z TNC", "Interfejs tnc1 bez kropki", "Connected to the TNC", "Interfejs tnc1 bez kropki"},
        // A language with a user catalog of its own gets English, as in the page.
        {"de", "Nowe połączenie AX.25", "SP1ABC przez tnc1", "New AX.25 connection", "SP1ABC via tnc1"},
        // Polish keeps the station's wording and turns its English title into Polish.
        {"pl", "Nowe połączenie AX.25", "SP1ABC przez tnc1", "Nowe połączenie AX.25", "SP1ABC przez tnc1"},
        {"pl", "Mail waiting at BBS", "SP1ABC", "Poczta oczekuje w BBS", "SP1ABC"},
        {"en", "Mail waiting at BBS", "SP1ABC", "Mail waiting at BBS", "SP1ABC"},
    };
    for (const auto& c : cases) {
        const NotificationText got = notification_in_language(c.language, c.title, c.body);
        EXPECT_EQ(got.title, c.want_title) << c.language << " " << c.title;
        EXPECT_EQ(got.body, c.want_body) << c.language << " " << c.body;
    }
}

}  // namespace
}  // namespace xrn
