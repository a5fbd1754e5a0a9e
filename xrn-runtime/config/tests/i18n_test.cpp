// Translation catalogs: the parser's rules and errors, template lookup, the
// load order (baseline, built-in, user file) and the shape of the two
// built-in catalogs.
#include "xrn-runtime/config/i18n.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "xrn-embed/runtime_catalogs.h"

namespace xrn {
namespace {

namespace fs = std::filesystem;

// Checks the catalog code from the bottom up: single placeholders, whole catalog texts,
// translation of one message, loading through a profile folder, and at the end the two embedded
// catalogs. Table rows each go through one call, and the whole result or the exact error text is
// compared. Tests that need files share a fixture with a temporary folder, where a user file has
// to be written before the load that should see it. The embedded catalogs are also split into raw
// lines, because the parsed map no longer shows comments, blank lines or file order.
constexpr std::string_view kLineErr = ": expected source<TAB>translation";

// A profile folder of its own per test, with station.conf's path beside
// `languages/`.
class ProfileDir : public ::testing::Test {
protected:
    // mkdtemp replaces the six X in place, so the template must be a writable, null-terminated
    // string and not a path temporary. `dir_` is set after the call, once the real name is known.
    // No station.conf is created here: the loader needs its path just to find the `languages`
    // folder beside it.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "xrn-i18n-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        config_ = dir_ / "station.conf";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the bytes as given: binary mode keeps CR LF, byte-order marks and invalid UTF-8
    // intact. A second call with the same code replaces the earlier file, which UserFileFaults
    // relies on. The stream closes on return, so a load right after the call sees the whole text.
    void write_user(std::string_view code, std::string_view bytes) {
        fs::create_directories(dir_ / "languages");
        std::ofstream out(dir_ / "languages" / (std::string(code) + ".lang"), std::ios::binary);
        out << bytes;
    }
    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
    // After a failed load the result is null, so a test should assert the pointer before it reads
    // rows through it.
    SharedCatalog load_ok(std::string_view code) {
        auto cat = load_language_catalog(code, config_);
        EXPECT_TRUE(cat.has_value()) << code << ": " << (cat ? "" : cat.error());
        return cat ? *cat : nullptr;
    }
    // The counterpart of `load_ok`. An unexpected success records a failure and returns an empty
    // string, so the caller's comparison with an error text fails too, without reading `error()`
    // from a result that holds a value.
    std::string load_error(std::string_view code) {
        auto cat = load_language_catalog(code, config_);
        EXPECT_FALSE(cat.has_value()) << code;
        return cat ? std::string() : cat.error();
    }

    fs::path dir_;
    fs::path config_;
};

// Builds the catalog with the real parser, so a test table can hold only rows that a catalog file
// could hold. A refused text records a failure and leaves an empty catalog, with which `translate`
// has nothing to match.
TranslationCatalog catalog_of(std::string_view text) {
    auto rows = parse_catalog(text);
    EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error());
    return TranslationCatalog{rows ? *rows : CatalogMap{}};
}

// ---- placeholder_numbers ----------------------------------------------------

TEST(PlaceholderNumbers, ReadsNumbersAscendingWithRepeats) {
    struct Case {
        std::string_view text;
        std::vector<unsigned> numbers;
    };
    // The numbers come back sorted by value, not by position, and repeats stay: "a {1} b {0} c
    // {1}" gives 0, 1, 1. They are read as numbers, so "{009}" is 9 and "{+1}" is 1. A closing
    // brace without an opening one is plain text.
    const Case cases[] = {
        {"", {}},
        {"plain } text", {}},
        {"{0}", {0}},
        {"a {1} b {0} c {1}", {0, 1, 1}},
        {"{01} and {+1} and {009}", {1, 1, 9}},
        {"}{2}", {2}},
    };
    for (const auto& c : cases) {
        auto got = placeholder_numbers(c.text);
        // The text after `<<` is evaluated only when the assertion fails, so `error()` is not read
        // from a result that holds a value.
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
        EXPECT_EQ(*got, c.numbers) << c.text;
    }
}

TEST(PlaceholderNumbers, RefusesWhatIsNotAPlaceholder) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // A placeholder runs from "{" to the next "}", so "{0{1}" holds "0{1", which is no number.
    // Blanks inside are not trimmed. The range check follows the conversion: "{+010}" is read as
    // 10 and refused as out of range, while a number too long to convert is refused as no number
    // at all.
    const Case cases[] = {
        {"{", kUnclosedPlaceholder},
        {"ok {0} then {1", kUnclosedPlaceholder},
        {"{}", kUseNumberedPlaceholders},
        {"{a}", kUseNumberedPlaceholders},
        {"{-1}", kUseNumberedPlaceholders},
        {"{+}", kUseNumberedPlaceholders},
        {"{ 1}", kUseNumberedPlaceholders},
        {"{1 }", kUseNumberedPlaceholders},
        {"{0{1}", kUseNumberedPlaceholders},
        {"{99999999999999999999999}", kUseNumberedPlaceholders},  // overflows 64 bits
        {"{10}", kPlaceholderOutOfRange},
        {"{+010}", kPlaceholderOutOfRange},
        {"{x} {", kUseNumberedPlaceholders},  // the first fault is the one reported
    };
    for (const auto& c : cases) {
        auto got = placeholder_numbers(c.text);
        ASSERT_FALSE(got.has_value()) << c.text;
        EXPECT_EQ(got.error(), c.error) << c.text;
    }
}

// ---- parse_catalog ----------------------------------------------------------

TEST(ParseCatalog, ErrorsEndTheParse) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string error;
    };
    const std::string ctl(kCatalogControlChars);
    const Case cases[] = {
        {"no tab on line 3", "# head\n\nno tab here\nok\tok\n", "Catalog line 3" + std::string(kLineErr)},
        {"CR LF lines counted", "# head\r\n\r\na\tb\r\nbad\r\n", "Catalog line 4" + std::string(kLineErr)},
        {"blanks are not empty", "a\tb\n   \n", "Catalog line 2" + std::string(kLineErr)},
        {"blank before #", " # note\n", "Catalog line 1" + std::string(kLineErr)},
        {"BOM before a comment", "\xEF\xBB\xBF# note\n", "Catalog line 1" + std::string(kLineErr)},
        {"second TAB", "a\tb\tc\n", ctl},
        {"control in source", "a\x01\tb\n", ctl},
        {"DEL in translation", "a\tb\x7F\n", ctl},
        {"C1 control", "a\tb\xC2\x85\n", ctl},
        {"lone CR kept", "a\tb\r\r\n", ctl},
        {"controls before placeholders", "a {\tb\x02\n", ctl},
        {"source placeholder first", "{x}\t{\n", std::string(kUseNumberedPlaceholders)},
        {"translation unclosed", "a\tb {\n", std::string(kUnclosedPlaceholder)},
        {"out of range", "a {10}\tb {10}\n", std::string(kPlaceholderOutOfRange)},
        {"dropped placeholder", "Hi {0}\tCześć\n", std::string(kPlaceholdersDiffer) + "Hi {0}"},
        {"repeated placeholder", "Hi {0}\t{0} {0}\n", std::string(kPlaceholdersDiffer) + "Hi {0}"},
        {"other number", "Hi {0}\tHej {1}\n", std::string(kPlaceholdersDiffer) + "Hi {0}"},
        {"duplicate source", "a\tb\nc\td\na\tz\n", std::string(kDuplicateTranslationKey) + "a"},
    };
    for (const auto& c : cases) {
        auto got = parse_catalog(c.text);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), c.error) << c.name;
    }
}

TEST(ParseCatalog, AcceptedRows) {
    struct Case {
        std::string_view name;
        std::string_view text;
        CatalogMap rows;
    };
    // An empty translation drops the row before any other check. That is why "a" may follow again
    // with a real text, and why a control character in such a source goes unreported. Placeholders
    // are compared by value but stored as written, so "{01}" and "{+1}" agree and both keep their
    // spelling. The last row needs no line end.
    const Case cases[] = {
        {"empty text", "", {}},
        {"comments and empty lines", "#a\tb\n\n\r\n#\n", {}},
        {"CR before LF dropped", "a\tb\r\nc\td", {{"a", "b"}, {"c", "d"}}},
        {"empty translation skipped", "a\t\nb\tc\n", {{"b", "c"}}},
        {"skipped row is no duplicate", "a\t\na\tz\n", {{"a", "z"}}},
        {"skipped row is not checked", "a\x01\t\n", {}},
        {"reordered placeholders", "x {0} {1}\t{1}-{0}\n", {{"x {0} {1}", "{1}-{0}"}}},
        {"written numbers", "{01} x\t{+1} y\n", {{"{01} x", "{+1} y"}}},
        {"brace without opening", "k}\tv}\n", {{"k}", "v}"}}},
        {"no-break space is text", "a\xC2\xA0\tb\n", {{"a\xC2\xA0", "b"}}},
        {"empty source", "\tx\n", {{"", "x"}}},
    };
    for (const auto& c : cases) {
        auto got = parse_catalog(c.text);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
        EXPECT_EQ(*got, c.rows) << c.name;
    }
}

// ---- translate --------------------------------------------------------------

TEST(Translate, TemplateRules) {
    struct Case {
        std::string_view name;
        std::string_view catalog;
        std::string_view text;
        std::string_view want;
    };
    // Each literal between placeholders is searched once, from the left. With "X {0}, {1}." and "X
    // a, b, c.", the first ", " ends {0} at "a", and the rest up to the closing dot gives {1} "b,
    // c". With "X {0}." and "X a.b.", the first dot leaves "b." over, so the template fails and
    // the text comes back unchanged. Templates are tried in byte order of their sources: a blank
    // sorts before "{", so "A {0}" is tried before "A{0}".
    const Case cases[] = {
        {"exact row", "Hi\tCześć\n", "Hi", "Cześć"},
        {"no row fits", "Hi\tCześć\n", "Hello", "Hello"},
        {"exact row before template", "Hi {0}\tT:{0}\nHi there\tExact\n", "Hi there", "Exact"},
        {"last placeholder takes the rest", "S {0}: {1}\t<{0}|{1}>\n", "S 1: a: b", "<1|a: b>"},
        {"empty captures", "Pre {0}\t[{0}]\n", "Pre ", "[]"},
        {"prefix must match", "Pre {0}\t[{0}]\n", "Pr", "Pr"},
        {"first occurrence, no retry", "X {0}.\t{0}\n", "X a.b.", "X a.b."},
        {"middle literal then rest", "X {0}, {1}.\t{1}/{0}\n", "X a, b, c.", "b, c/a"},
        {"trailing literal must end the text", "TNC {0}: up\tT{0}\n", "TNC 1: up: up", "TNC 1: up: up"},
        {"adjacent placeholders never match", "{0}{1}\tX{0}{1}\n", "ab", "ab"},
        {"later same number overwrites", "A {0} B {0}\t<{0}|{0}>\n", "A 1 B 2", "<2|2>"},
        {"written numbers fill their slot", "V {0} {+01}\t{01}{00}\n", "V a b", "ba"},
        {"{00} alone is no template", "W {00}\t{0}!\n", "W a", "W a"},
        {"only sources with {0} are templates", "Only {1}\t{1}!\n", "Only x", "Only x"},
        {"byte order decides", "A{0}\t1:{0}\nA {0}\t2:{0}\n", "A x", "2:x"},
        {"braces in the text are plain", "Got {0}\tMam {0}\n", "Got {1}", "Mam {1}"},
    };
    for (const auto& c : cases) {
        const TranslationCatalog cat = catalog_of(c.catalog);
        EXPECT_EQ(translate(cat, c.text), c.want) << c.name;
    }
}

TEST_F(ProfileDir, TranslatesWithBuiltInPolish) {
    const SharedCatalog pl = load_ok("pl");
    ASSERT_TRUE(pl);
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // "Session {0}: {1}" given literally hits the row of that very source, while "Session 1: a: b"
    // needs the template, with "1" and "a: b" as captures. "TNC COM3 9600 KISS 0" fills three
    // slots with "COM3", "9600" and "0". A text that fits no row comes back unchanged, down to its
    // trailing blank.
    const Case cases[] = {
        {"Connected", "Połączono"},
        {"Disconnected by peer", "Rozłączono przez stację zdalną"},
        {"desktop.quit", "Zakończ"},
        {"Session with N0CALL-1 already exists. Switched to session 3.",
         "Sesja z N0CALL-1 już istnieje. Przełączono na sesję 3."},
        {"Session {0}: {1}", "Sesja {0}: {1}"},
        {"Session 1: a: b", "Sesja 1: a: b"},
        {"TNC COM3 9600 KISS 0", "TNC COM3: 9600, kanał KISS 0"},
        {"TNC radio: connected", "TNC radio: połączono"},
        {"TNC a: connected: connected", "TNC a: connected: connected"},
        {"Language not found: de", "Nie znaleziono języka: de"},
        {"TCP: 127.0.0.1  8001  P:0 | RX accept:on | Buffer:512 B",
         "TCP: 127.0.0.1  8001  P:0 | Przyjmowanie RX:on | Bufor:512 B"},
        {"Connected to ", "Połączono z "},
        {"Connected ", "Connected "},
        {"Nothing like this", "Nothing like this"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(translate(*pl, c.text), c.want) << c.text;
}

// ---- load_language_catalog --------------------------------------------------

TEST_F(ProfileDir, EnglishIsTheBaseline) {
    const SharedCatalog en = load_ok("en");
    ASSERT_TRUE(en);
    // The loads of pl and de expect the same 578 rows, because the English baseline fixes the set
    // of keys and later layers only replace translations. A row added to the catalogs changes this
    // number throughout the file.
    EXPECT_EQ(en->rows.size(), 578u);
    // The desktop keys are symbolic names, so even English needs a real translation for them; an
    // ordinary message such as "Connected" is its own key.
    EXPECT_EQ(translate(*en, "desktop.quit"), "Quit");
    EXPECT_EQ(translate(*en, "Connected"), "Connected");
}

TEST_F(ProfileDir, LanguageCodeRule) {
    // The code becomes part of a file name. Upper case, underscores, blanks and non-ASCII letters
    // are refused, and so is an empty code. The two alphabet strings mark the length limit: 16
    // characters pass, 17 do not.
    for (std::string_view bad : {"", "EN", "Pl", "e_n", "de ", "ü", "abcdefghijklmnopq"}) {
        EXPECT_EQ(load_error(bad), kInvalidLanguageCode) << bad;
    }
    // Valid codes without a catalog reach the lookup.
    for (std::string_view good : {"de", "pt-br", "-", "abcdefghijklmnop"}) {
        // "Not found" instead of "invalid" proves that the code passed the form check, even for a
        // lone "-".
        EXPECT_EQ(load_error(good), std::string(kLanguageNotFound) + std::string(good)) << good;
    }
}

TEST_F(ProfileDir, UserFileOverridesSingleRowsOfPolish) {
    // Each row takes another path: a plain override, a source unknown to the baseline, an empty
    // translation that the parser skips, and an overridden template. The CR LF ends must not reach
    // the translations.
    write_user("pl",
               "# my fixes\r\n"
               "Connected\tPołączone!\r\n"
               "Conected\ttypo, ignored\r\n"
               "Disconnected\t\r\n"
               "TNC {0}: connected\t{0} gotowy\r\n");
    const SharedCatalog pl = load_ok("pl");
    ASSERT_TRUE(pl);
    // The misspelt source adds no row, so the count stays at 578.
    EXPECT_EQ(pl->rows.size(), 578u);
    EXPECT_EQ(translate(*pl, "Connected"), "Połączone!");
    // A template is overridden through its source text. "radio" is captured by the built-in source
    // "TNC {0}: connected" and put into the user's translation.
    EXPECT_EQ(translate(*pl, "TNC radio: connected"), "radio gotowy");
    EXPECT_EQ(translate(*pl, "Disconnected"), "Rozłączono");  // empty row leaves the built-in text
    EXPECT_EQ(translate(*pl, "desktop.quit"), "Zakończ");
    EXPECT_EQ(pl->rows.count("Conected"), 0u);
}

TEST_F(ProfileDir, UserFileAddsALanguage) {
    // There is no built-in German, so these three rows lie directly on the English baseline, and
    // the rest of the 578 stay English.
    write_user("de", "Connected\tVerbunden\ndesktop.quit\tBeenden\nSession {0}: {1}\tSitzung {0}: {1}\n");
    const SharedCatalog de = load_ok("de");
    ASSERT_TRUE(de);
    EXPECT_EQ(de->rows.size(), 578u);
    EXPECT_EQ(translate(*de, "Connected"), "Verbunden");
    EXPECT_EQ(translate(*de, "desktop.quit"), "Beenden");
    EXPECT_EQ(translate(*de, "Session 2: x"), "Sitzung 2: x");
    EXPECT_EQ(translate(*de, "desktop.open"), "Open");  // missing rows stay English
    EXPECT_EQ(translate(*de, "Disconnected by peer"), "Disconnected by peer");
}

TEST_F(ProfileDir, UserFileForEnglish) {
    // The baseline language takes a user file like any other: one row changes and its neighbours
    // keep their text.
    write_user("en", "desktop.quit\tExit\n");
    const SharedCatalog en = load_ok("en");
    ASSERT_TRUE(en);
    EXPECT_EQ(translate(*en, "desktop.quit"), "Exit");
    EXPECT_EQ(translate(*en, "desktop.open"), "Open");
}

TEST_F(ProfileDir, UserFileFaults) {
    // Parse errors come back unchanged, without the file's path.
    write_user("pl", "# fine\n\nno tab\n");
    EXPECT_EQ(load_error("pl"), "Catalog line 3" + std::string(kLineErr));

    // A byte-order mark that another system's editor wrote is skipped: the
    // first line is still a comment, and the first row keeps its source.
    write_user("de", "\xEF\xBB\xBF# comment\n");
    // If the mark were kept, the line would not start with "#" and would be refused for its
    // missing TAB. ParseCatalog.ErrorsEndTheParse shows that `parse_catalog` does refuse it, so it
    // is the loader that removes the mark.
    const SharedCatalog de = load_ok("de");
    ASSERT_TRUE(de);
    EXPECT_EQ(translate(*de, "desktop.quit"), "Quit");
    // This also replaces the faulty pl file from the start of the test. The literal is split
    // because "C" is a hex digit and would be read as part of the escape before it.
    write_user("pl", "\xEF\xBB\xBF" "Connected\tX\n");
    const SharedCatalog pl = load_ok("pl");
    ASSERT_TRUE(pl);
    EXPECT_EQ(translate(*pl, "Connected"), "X");
    // Only one mark, and only at the very start.
    write_user("pl", "\xEF\xBB\xBF\xEF\xBB\xBF" "Connected\tX\n");
    // The second mark stays in front of "Connected". The baseline does not know that source, so
    // the row is dropped without an error and the built-in text remains.
    EXPECT_EQ(translate(*load_ok("pl"), "Connected"), "Połączono");

    // Not UTF-8, and not a file: the path and the system's text.
    const std::string bad_path = (dir_ / "languages" / "de.lang").string();
    // Replaces the valid de file. Only the start of the message is compared, because what follows
    // the path is not the catalog code's own text.
    write_user("de", "Connected\t\xFF\xFE\n");
    EXPECT_TRUE(load_error("de").starts_with(bad_path + ": ")) << bad_path;
    // A folder with the catalog's name exists but cannot be read as a file. That has to be
    // reported, and not taken for a missing language.
    fs::create_directories(dir_ / "languages" / "fr.lang");
    EXPECT_TRUE(load_error("fr").starts_with((dir_ / "languages" / "fr.lang").string() + ": "));
}

TEST_F(ProfileDir, MissingFileOrFolderIsNoFile) {
    EXPECT_TRUE(load_ok("pl"));  // no languages folder at all
    // Creates a plain file where the folder belongs, so opening anything below it fails. That
    // counts as having no user file: pl falls back to its built-in rows, and de, which has none,
    // is not found. A `write_user` call earlier in this test would have made the folder and
    // spoiled the setup.
    std::ofstream(dir_ / "languages") << "not a folder";
    EXPECT_TRUE(load_ok("pl"));
    EXPECT_EQ(load_error("de"), std::string(kLanguageNotFound) + "de");
    // A configuration path whose folder does not exist.
    EXPECT_TRUE(load_language_catalog("pl", dir_ / "gone" / "station.conf").has_value());
}

TEST(UserCatalogPath, BesideTheConfiguration) {
    EXPECT_EQ(user_catalog_path("/p/station.conf", "pt-br"), fs::path("/p/languages/pt-br.lang"));
    // A bare file name has no parent folder, so the result stays relative to the working
    // directory.
    EXPECT_EQ(user_catalog_path("station.conf", "de"), fs::path("languages/de.lang"));
}

// ---- built-in catalogs ------------------------------------------------------

struct Row {
    std::string source;
    std::string translation;
};

// The raw layout of one catalog text. Unlike the parsed map it keeps order, comments, empty lines
// and repeated sources, which the layout tests compare.
struct CatalogShape {
    std::vector<std::string> comments;  // comment lines, in order
    std::vector<Row> rows;              // in file order
    // For example "CRRERCR" is a header, two rows, an empty line, a row, a comment and a row. The
    // layout rules then become plain searches in this string.
    std::string kinds;                  // one letter a line: C comment, E empty, R row
};

// Splits on CR LF only. A remainder without that end is reported as a failure and left out of the
// result. The strings are copies, so the shape may outlive the text it was read from.
CatalogShape shape_of(std::string_view text) {
    CatalogShape s;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos) {
            ADD_FAILURE() << "text after the last CR LF";
            break;
        }
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty()) {
            s.kinds += 'E';
        } else if (line.front() == '#') {
            s.kinds += 'C';
            s.comments.emplace_back(line);
        } else {
            s.kinds += 'R';
            // For a row without a TAB, `find` gives npos, and npos + 1 wraps to 0, so source and
            // translation both become the whole line. LayoutAndLineEnds also passes the same text
            // to `parse_catalog`, which refuses such a row.
            const std::size_t tab = line.find('\t');
            s.rows.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
        }
    }
    return s;
}

// A missing catalog is recorded as a failure here and yields an empty view, so callers go on
// without a check of their own.
std::string_view builtin(std::string_view code) {
    const auto text = builtin_catalog_text(code);
    EXPECT_TRUE(text.has_value()) << code;
    return text.value_or("");
}

// Needs the source tree at run time, under the folder that the build defines as XRN_SOURCE_DIR. A
// file that cannot be opened gives an empty string, which then differs from the embedded text.
std::string read_source_file(const char* rel) {
    std::ifstream in(fs::path(XRN_SOURCE_DIR) / rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct DesktopRow {
    std::string_view key, en, pl;
};
// The order counts: DesktopKeysByteForByte compares these entries by position with the last rows
// of both catalogs. BaselineRowsAndPlaceholders holds the number 11 on its own and has to change
// together with this table.
constexpr DesktopRow kDesktopRows[] = {
    {"desktop.open", "Open", "Otwórz"},
    {"desktop.quit", "Quit", "Zakończ"},
    {"desktop.data", "Data directory", "Katalog danych"},
    {"desktop.help", "Offline help", "Instrukcja offline"},
    {"desktop.help_text",
     "Set your callsign and TNC in Settings. Closing the window keeps the radio running when the "
     "tray is available. Select Quit in the tray to stop the radio. Keep a backup of your data "
     "directory before importing profiles.",
     "Ustaw znak i TNC w ustawieniach. Gdy zasobnik jest dostępny, zamknięcie okna pozostawia "
     "radio aktywne. Aby zatrzymać radio, wybierz Zakończ w zasobniku. Przed importem profili "
     "wykonaj kopię katalogu danych."},
    {"desktop.dnd", "Do not disturb", "Nie przeszkadzać"},
    {"desktop.startup_error", "Startup error", "Błąd uruchomienia"},
    {"desktop.closing", "Shutting down…", "Kończenie pracy…"},
    {"desktop.failed", "The local engine stopped. Check desktop.log and restart the application.",
     "Lokalny silnik zakończył pracę. Sprawdź desktop.log i uruchom aplikację ponownie."},
    {"desktop.no_tray", "System tray unavailable. Quit the application?",
     "Zasobnik jest niedostępny. Zakończyć pracę aplikacji?"},
    {"desktop.keep", "Keep open", "Pozostaw otwarte"},
};

TEST(BuiltInCatalogs, EmbeddedBytesAreTheSourceFiles) {
    EXPECT_EQ(builtin("en"), read_source_file("xrn-runtime/config/catalogs/en.lang"));
    EXPECT_EQ(builtin("pl"), read_source_file("xrn-runtime/config/catalogs/pl.lang"));
    EXPECT_EQ(embed::runtime_catalogs::files().size(), 2u);
    // The embedded files are looked up by file name, while `builtin_catalog_text` takes the bare
    // code.
    EXPECT_FALSE(embed::runtime_catalogs::find("de.lang").has_value());
    EXPECT_FALSE(builtin_catalog_text("de").has_value());
}

TEST(BuiltInCatalogs, LayoutAndLineEnds) {
    struct Case {
        std::string_view code, first, mailbox;
    };
    const Case cases[] = {
        {"en", "# English baseline and translation template. UTF-8; source<TAB>translation.",
         "# Local MailBox UI"},
        {"pl", "# English source<TAB>Polish translation. Numbered placeholders must be preserved.",
         "# Lokalny MailBox"},
    };
    for (const auto& c : cases) {
        const std::string_view text = builtin(c.code);
        // A bare LF raises `lf` above `crlf`, and a bare CR raises `cr` above it. Two equal pairs
        // therefore prove that each line ends in CR LF: "a\r\nb\n" would give 2 LF against 1 pair.
        std::size_t lf = 0, crlf = 0, cr = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            lf += text[i] == '\n';
            cr += text[i] == '\r';
            crlf += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        }
        EXPECT_EQ(lf, crlf) << c.code;
        EXPECT_EQ(cr, crlf) << c.code;
        EXPECT_TRUE(text.ends_with("\r\n")) << c.code;

        const CatalogShape s = shape_of(text);
        ASSERT_EQ(s.comments.size(), 2u) << c.code;
        EXPECT_EQ(s.comments[0], c.first);
        EXPECT_EQ(s.comments[1], c.mailbox);
        // Header, first part, one empty line, second part, the mailbox
        // comment, the rest.
        const std::size_t empty = s.kinds.find('E');
        // The search starts at 1 to pass over the header comment at position 0.
        const std::size_t mailbox = s.kinds.find('C', 1);
        EXPECT_EQ(s.kinds.front(), 'C') << c.code;
        EXPECT_EQ(s.kinds.find_first_not_of('R', 1), empty) << c.code;
        EXPECT_EQ(s.kinds.find_first_not_of('R', empty + 1), mailbox) << c.code;
        // Nothing but rows may follow the mailbox comment, which also rules out a second empty
        // line.
        EXPECT_EQ(s.kinds.find_first_not_of('R', mailbox + 1), std::string::npos) << c.code;
        EXPECT_GT(mailbox, empty + 1) << c.code;
        EXPECT_EQ(s.rows.size(), 578u) << c.code;

        auto parsed = parse_catalog(text);
        ASSERT_TRUE(parsed.has_value()) << c.code << ": " << parsed.error();
        // The map has as many entries as there are row lines, so no row was skipped for an empty
        // translation.
        EXPECT_EQ(parsed->size(), 578u) << c.code;
    }
}

TEST(BuiltInCatalogs, SameSourcesButOneSwappedPair) {
    const auto en = shape_of(builtin("en")).rows;
    const auto pl = shape_of(builtin("pl")).rows;
    ASSERT_EQ(en.size(), pl.size());
    // Collects the positions where the sources differ. The two must be neighbours holding each
    // other's source, such as A, B in one file and B, A in the other. Any row that is added,
    // dropped or moved in just one file makes this test fail.
    std::vector<std::size_t> differ;
    for (std::size_t i = 0; i < en.size(); ++i) {
        if (en[i].source != pl[i].source) differ.push_back(i);
    }
    ASSERT_EQ(differ.size(), 2u);
    EXPECT_EQ(differ[1], differ[0] + 1);
    EXPECT_EQ(en[differ[0]].source, pl[differ[1]].source);
    EXPECT_EQ(en[differ[1]].source, pl[differ[0]].source);
}

TEST(BuiltInCatalogs, BaselineRowsAndPlaceholders) {
    const auto en = shape_of(builtin("en")).rows;
    std::size_t identity = 0, desktop_keys = 0, with_placeholders = 0;
    std::size_t most = 0;
    for (const Row& r : en) {
        // The two counts do not cover the whole catalog: 559 + 11 leaves 8 of the 578 rows, whose
        // English text differs from a source that is not a desktop key.
        if (r.source == r.translation) {
            ++identity;
        } else if (r.source.starts_with("desktop.")) {
            ++desktop_keys;
        }
        auto numbers = placeholder_numbers(r.source);
        ASSERT_TRUE(numbers.has_value()) << r.source;
        if (!numbers->empty()) ++with_placeholders;
        // Counts repeats as well. The limit of 5 is reached by the "TCP: {0} ..." status row,
        // which uses 0 to 4.
        most = std::max(most, numbers->size());
    }
    EXPECT_EQ(identity, 559u);
    EXPECT_EQ(desktop_keys, 11u);
    EXPECT_EQ(with_placeholders, 44u);
    EXPECT_EQ(most, 5u);
}

TEST(BuiltInCatalogs, EveryRowKeepsItsPlaceholders) {
    for (std::string_view code : {"en", "pl"}) {
        for (const Row& r : shape_of(builtin(code)).rows) {
            const auto from = placeholder_numbers(r.source);
            const auto to = placeholder_numbers(r.translation);
            ASSERT_TRUE(from.has_value() && to.has_value()) << code << ": " << r.source;
            // Both lists are sorted, so a translation may reorder its placeholders but may not
            // drop, add or repeat one.
            EXPECT_EQ(*from, *to) << code << ": " << r.source;
            EXPECT_FALSE(r.translation.empty()) << code << ": " << r.source;
        }
    }
}

TEST(BuiltInCatalogs, DesktopKeysByteForByte) {
    for (std::string_view code : {"en", "pl"}) {
        const auto rows = shape_of(builtin(code)).rows;
        ASSERT_GE(rows.size(), std::size(kDesktopRows));
        // The desktop keys close each catalog, in this order.
        const std::size_t first = rows.size() - std::size(kDesktopRows);
        // `first` is 578 - 11 = 567. The size assertion above keeps that subtraction from wrapping
        // on a short catalog.
        for (std::size_t i = 0; i < std::size(kDesktopRows); ++i) {
            const DesktopRow& d = kDesktopRows[i];
            EXPECT_EQ(rows[first + i].source, d.key) << code;
            EXPECT_EQ(rows[first + i].translation, code == "en" ? d.en : d.pl) << code << ": " << d.key;
        }
        std::size_t keys = 0;
        // Counts over the whole catalog, so a desktop key outside the closing block is found too.
        for (const Row& r : rows) keys += r.source.starts_with("desktop.");
        EXPECT_EQ(keys, std::size(kDesktopRows)) << code;
    }
}

TEST(BuiltInCatalogs, QuotedRows) {
    struct Case {
        std::string_view source, en, pl;
    };
    const Case cases[] = {
        {"Connected", "Connected", "Połączono"},
        {"Disconnected by peer", "Disconnected by peer", "Rozłączono przez stację zdalną"},
        {"Session with {0} already exists. Switched to session {1}.",
         "Session with {0} already exists. Switched to session {1}.",
         "Sesja z {0} już istnieje. Przełączono na sesję {1}."},
        {"TNC {0} {1} KISS {2}", "TNC {0} {1} KISS {2}", "TNC {0}: {1}, kanał KISS {2}"},
        {"Language not found: {0}", "Language not found: {0}", "Nie znaleziono języka: {0}"},
        {"Session {0}: {1}", "Session {0}: {1}", "Sesja {0}: {1}"},
    };
    const auto en = parse_catalog(builtin("en"));
    const auto pl = parse_catalog(builtin("pl"));
    ASSERT_TRUE(en.has_value() && pl.has_value());
    for (const auto& c : cases) {
        const std::string key(c.source);
        // `at` throws for a missing key, so presence is asserted first and the failure names the
        // source.
        ASSERT_TRUE(en->count(key) && pl->count(key)) << c.source;
        EXPECT_EQ(en->at(key), c.en);
        EXPECT_EQ(pl->at(key), c.pl);
    }
    // These sources must match to the byte, double blanks included, because the key is the text
    // that callers pass.
    for (std::string_view source : {"Unknown config key: {0}", "XID selected modulo 128; sending SABME",
                                    "Session {0}  {1}  {2}", "TNC {0}: connected",
                                    "TCP: {0}  {1}  P:{2} | RX accept:{3} | Buffer:{4} B"}) {
        EXPECT_TRUE(en->count(std::string(source))) << source;
    }
}

}  // namespace
}  // namespace xrn
