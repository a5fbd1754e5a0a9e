// Pairs of the station's fixed notification texts, Polish and English, and
// the few body shapes that carry data between fixed words.
#include "desktop/notification_texts.h"

#include <array>
#include <utility>

namespace xrn {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;  // Polish, English

constexpr std::array kFixedTexts = {
    Pair{"Uruchomienie aplikacji", "Application started"},
    Pair{"XRN Terminal jest gotowy do pracy", "XRN Terminal is ready"},
    Pair{"Nowe połączenie AX.25", "New AX.25 connection"},
    Pair{"Połączono przez AX.25", "Connected over AX.25"},
    Pair{"Rozłączenie AX.25", "AX.25 disconnection"},
    Pair{"Nowa wiadomość w terminalu", "New terminal message"},
    Pair{"Połączono z TNC", "Connected to the TNC"},
    Pair{"Utrata połączenia z TNC", "TNC connection lost"},
    Pair{"Odebrano plik YAPP", "YAPP file received"},
    Pair{"Transfer pliku został zakończony.", "The file transfer has finished."},
    Pair{"Nowa wiadomość MailBox", "New MailBox message"},
    Pair{"Poczta oczekuje w BBS", "Mail waiting at BBS"},
    Pair{"Test powiadomienia", "Notification test"},
    Pair{"To jest test Centrum powiadomień.", "This is a test of the notification center."},
    Pair{"To jest test dymka systemowego.", "This is a test of the desktop notification."},
};

std::string fixed_text(bool polish, std::string_view text) {
    for (const auto& [pl, en] : kFixedTexts) {
        if (text == pl || text == en) return std::string(polish ? pl : en);
    }
    return std::string(text);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A run of non-blank characters at the start of `text` (at least one).
std::size_t word_length(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && !is_blank(text[n])) ++n;
    return n;
}

// "NAME" alone, or "NAME" followed by `separator` and anything: the length
// of NAME, or 0 when `text` has another shape.
std::size_t name_before(std::string_view text, std::string_view separator) {
    std::size_t n = word_length(text);
    if (n == text.size()) return n;
    // The separator may begin inside the word (": " after "tnc1").
    for (std::size_t cut = n; cut > 0; --cut) {
        if (text.substr(cut).starts_with(separator)) return cut;
    }
    return 0;
}

// "CALL przez IFACE" with an optional ": TEXT", "Interfejs IFACE" with an
// optional " · ERROR", "Od: FROM · SUBJECT" and "Odebrano nową stacje: CALL".
std::string english_body(std::string_view body) {
    if (body.starts_with("Od: ")) return "From: " + std::string(body.substr(4));
    constexpr std::string_view kHeard = "Odebrano nową stacje: ";
    if (body.starts_with(kHeard)) {
        const std::string_view call = body.substr(kHeard.size());
        if (!call.empty() && word_length(call) == call.size()) return "New station heard: " + std::string(call);
        return std::string(body);
    }
    constexpr std::string_view kInterface = "Interfejs ";
    if (body.starts_with(kInterface)) {
        const std::string_view rest = body.substr(kInterface.size());
        if (name_before(rest, " · ") != 0) return "Interface " + std::string(rest);
        return std::string(body);
    }
    const std::size_t call = word_length(body);
    constexpr std::string_view kVia = " przez ";
    if (call != 0 && body.substr(call).starts_with(kVia)) {
        const std::string_view rest = body.substr(call + kVia.size());
        const std::size_t name = name_before(rest, ": ");
        if (name != 0) return std::string(body.substr(0, call)) + " via " + std::string(rest);
    }
    return std::string(body);
}

}  // namespace

NotificationText notification_in_language(std::string_view language, std::string_view title,
                                          std::string_view body) {
    const bool polish = language == "pl";
    NotificationText out{fixed_text(polish, title), fixed_text(polish, body)};
    if (!polish && out.body == body) out.body = english_body(body);
    return out;
}

}  // namespace xrn
