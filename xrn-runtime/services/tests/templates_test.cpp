// Text templates: the check, the expansion with its line ends, and loading
// and saving the files of the "messages" folder.
#include "xrn-runtime/services/templates.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace xrn {
namespace {

// Checks text templates with tables of input and expected result, then runs loading and saving
// against real files below a temporary directory that `TempDir` removes again. The `messages`
// folder inside it does not exist until something creates it, because some tests depend on its
// absence. Validation is strict and returns an error text, while expansion also takes text that
// validation refuses. Loading and saving both validate, so the same error strings turn up in the
// file tests.
struct TempDir {
    std::string path;
    TempDir() {
        // Has to be a writable string, since `mkdtemp` replaces the six X characters in place and
        // creates the directory under the resulting name.
        std::string pattern = (std::filesystem::temp_directory_path() / "xrn-templates-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        // Takes up file system errors that would otherwise be thrown, and an exception leaving a
        // destructor ends the program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string messages() const { return path + "/messages"; }
    void write(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(messages());
        // The temporary stream closes at the end of this statement, so the text is on file before
        // a test calls `load_templates`.
        std::ofstream(messages() + "/" + name, std::ios::binary) << text;
    }
    // A missing file reads as an empty string, so comparing with "" does not prove that the file
    // exists.
    std::string read(const std::string& name) const {
        std::ifstream in(messages() + "/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST(TemplateCheck, Cases) {
    // The limit of 4096 is inclusive. Control characters are judged after decoding, not byte by
    // byte: U+0142 contains the byte 0x82 and passes, while the character U+0085 is refused and
    // U+00A0 is accepted. A variable name runs from the first `{` to the next `}`, hence
    // `my{call`, and its case matters. `peercall` is refused in the beacon alone among the four
    // texts.
    const struct {
        std::string text;
        std::size_t index;
        std::string error;  // empty: accepted
    } cases[] = {
        {"", kTemplateWelcome, ""},
        {std::string(4096, 'x'), kTemplateInfo, ""},
        {std::string(4097, 'x'), kTemplateInfo, "Template exceeds 4096 bytes"},
        {"tab\there\r\nand\nlines\r", kTemplateWelcome, ""},
        {"form\ffeed", kTemplateWelcome, "Template contains unsupported control characters"},
        {"del\x7f", kTemplateGoodbye, "Template contains unsupported control characters"},
        {"c1 \u0085 next line", kTemplateGoodbye, "Template contains unsupported control characters"},
        {"z\u00f3\u0142w \u00a0", kTemplateGoodbye, ""},
        {"a{b", kTemplateWelcome, "Unclosed template variable"},
        {"a}b", kTemplateWelcome, ""},
        {"{mycall} {myname} {mylocator} {peercall}", kTemplateWelcome, ""},
        {"{peercall}", kTemplateInfo, ""},
        {"{peercall}", kTemplateBeacon, "Unsupported template variable: peercall"},
        {"{mycall} {MYCALL}", kTemplateBeacon, "Unsupported template variable: MYCALL"},
        {"{}", kTemplateGoodbye, "Unsupported template variable: "},
        {"{my{call}", kTemplateGoodbye, "Unsupported template variable: my{call"},
        {"{mycall} {", kTemplateGoodbye, "Unclosed template variable"},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters, or the 4096-byte rows would flood the failure output.
        SCOPED_TRACE(c.text.substr(0, 40) + " / " + std::to_string(c.index));
        const auto checked = automation_validate_template(c.text, c.index);
        EXPECT_EQ(checked ? "" : checked.error(), c.error);
    }
}

TEST(TemplateExpand, Cases) {
    // Expansion has no error result: an unknown variable or a missing peer becomes nothing, and an
    // unclosed brace stays as typed. CR LF counts as one line end, while CR CR and LF LF are two
    // each, so blank lines survive.
    const struct {
        std::string text;
        std::optional<std::string> peer;
        std::string expanded;
    } cases[] = {
        {"Hi {peercall},\r\nBye\n", "N0CALL-2", "Hi N0CALL-2,\rBye\r"},
        {"{mycall} {myname} {mylocator}", std::nullopt, "SP5ABC-1 Jan KO02"},
        {"to {peercall}!", std::nullopt, "to !"},
        {"{unknown}x", "N0CALL", "x"},
        {"a\r\rb\n\nc\r\n\r\n", std::nullopt, "a\r\rb\r\rc\r\r"},
        {"{mycall} and {open", std::nullopt, "SP5ABC-1 and {open"},
        {"a}b", std::nullopt, "a}b"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Borrows the text held in the row, which outlives the call.
        std::optional<std::string_view> peer;
        if (c.peer) peer = *c.peer;
        EXPECT_EQ(automation_expand_template(c.text, "SP5ABC-1", "Jan", "KO02", peer), c.expanded);
    }
    // A value's own line ends are normalised with the text.
    EXPECT_EQ(automation_expand_template("{myname}", "X", "a\nb", "", std::nullopt), "a\rb");
}

TEST(TemplateFolder, BesideTheConfiguration) {
    // The folder sits next to the configuration file; a bare file name has no directory part, so
    // the current directory is used.
    EXPECT_EQ(template_folder("/profile/station.conf"), "/profile/messages");
    EXPECT_EQ(template_folder("station.conf"), "./messages");
}

TEST(TemplateLoad, WithoutAFolderTheDefaultsAreUsedAndNothingIsWritten) {
    TempDir dir;
    const auto texts = load_templates(dir.messages());
    ASSERT_TRUE(texts.has_value()) << texts.error();
    // Goes through each index, so a template added to `kTemplateDefaults` and counted in
    // `kTemplateCount` is covered here too.
    for (std::size_t i = 0; i < kTemplateCount; ++i) EXPECT_EQ((*texts)[i], kTemplateDefaults[i]);
    EXPECT_FALSE(std::filesystem::exists(dir.messages()));
}

TEST(TemplateLoad, FilesReplaceTheirDefaultsOnly) {
    TempDir dir;
    // The LF comes back unchanged below: line ends are converted on expansion, not on loading.
    dir.write("goodbye.txt", "73 {peercall}\n");
    dir.write("beacon.txt", std::string(4096, 'b'));
    const auto texts = load_templates(dir.messages());
    ASSERT_TRUE(texts.has_value()) << texts.error();
    EXPECT_EQ((*texts)[kTemplateWelcome], kTemplateDefaultWelcome);
    EXPECT_EQ((*texts)[kTemplateGoodbye], "73 {peercall}\n");
    EXPECT_EQ((*texts)[kTemplateInfo], kTemplateDefaultInfo);
    EXPECT_EQ((*texts)[kTemplateBeacon], std::string(4096, 'b'));
}

TEST(TemplateLoad, AByteOrderMarkIsNotPartOfTheText) {
    TempDir dir;
    // The mark does not count towards the size limit either.
    dir.write("welcome.txt", "\xEF\xBB\xBF" "Hello {peercall}\n");
    // 4099 bytes on disk: the three of the mark and a text of exactly 4096.
    dir.write("beacon.txt", "\xEF\xBB\xBF" + std::string(4096, 'b'));
    const auto texts = load_templates(dir.messages());
    ASSERT_TRUE(texts.has_value()) << texts.error();
    EXPECT_EQ((*texts)[kTemplateWelcome], "Hello {peercall}\n");
    EXPECT_EQ((*texts)[kTemplateBeacon], std::string(4096, 'b'));
}

TEST(TemplateLoad, BadFilesStopTheLoad) {
    // One bad file fails the whole load, although the other three are absent and would have used
    // their defaults. A bad file is not replaced by its default either.
    const struct {
        std::string name;
        std::string text;
        std::string error;
    } cases[] = {
        {"beacon.txt", "{mycall} {peercall}", "Unsupported template variable: peercall"},
        {"info.txt", std::string(4097, 'i'), "Template exceeds 4096 bytes"},
        // Cut inside a character at the limit: still reported as too long.
        {"info.txt", std::string(4095, 'i') + "\u0142\u0142", "Template exceeds 4096 bytes"},
        {"welcome.txt", "bad \xff byte", "stream did not contain valid UTF-8"},
        {"goodbye.txt", "bell\a", "Template contains unsupported control characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.error);
        // A new directory per row, or the bad file of an earlier row could cause the error.
        TempDir dir;
        dir.write(c.name, c.text);
        const auto texts = load_templates(dir.messages());
        ASSERT_FALSE(texts.has_value());
        EXPECT_EQ(texts.error(), c.error);
    }
    // The same {peercall} is fine in the information text.
    TempDir dir;
    dir.write("info.txt", "{peercall}");
    EXPECT_TRUE(load_templates(dir.messages()).has_value());
}

TEST(TemplateLoad, AFileThatCannotBeOpenedNamesIt) {
    TempDir dir;
    // Opening a path below a regular file fails with "Not a directory", unlike a missing folder,
    // which means defaults.
    std::ofstream(dir.messages()) << "a file where the folder should be";
    const auto texts = load_templates(dir.messages());
    ASSERT_FALSE(texts.has_value());
    EXPECT_EQ(texts.error(), "Template welcome.txt: Not a directory");
}

TEST(TemplateLoad, AFolderInPlaceOfAFileIsAReadError) {
    TempDir dir;
    // Makes `goodbye.txt` itself a directory. It can be opened for reading and fails at the first
    // read, so the message lacks the file name that an open error carries.
    std::filesystem::create_directories(dir.messages() + "/goodbye.txt");
    const auto texts = load_templates(dir.messages());
    ASSERT_FALSE(texts.has_value());
    EXPECT_EQ(texts.error(), "Is a directory");
}

TEST(TemplateLoad, AFifoDoesNotHangTheStart) {
    TempDir dir;
    std::filesystem::create_directories(dir.messages());
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
    ASSERT_EQ(mkfifo((dir.messages() + "/welcome.txt").c_str(), 0600), 0);
    const auto texts = load_templates(dir.messages());
    ASSERT_TRUE(texts.has_value()) << texts.error();
    // Empty, not the default text: the file exists, and reading it without a writer gives end of
    // file at once.
    EXPECT_EQ((*texts)[kTemplateWelcome], "");
}

TEST(TemplateSave, WritesTheFixedFileAndCreatesTheFolder) {
    TempDir dir;
    ASSERT_TRUE(save_template(dir.messages(), kTemplateBeacon, "{mycall} QRV").has_value());
    EXPECT_EQ(dir.read("beacon.txt"), "{mycall} QRV");
    // Shorter than the first text on purpose: without truncation the file would hold `secondl}
    // QRV`.
    ASSERT_TRUE(save_template(dir.messages(), kTemplateBeacon, "second").has_value());
    EXPECT_EQ(dir.read("beacon.txt"), "second");
    const auto texts = load_templates(dir.messages());
    ASSERT_TRUE(texts.has_value());
    EXPECT_EQ((*texts)[kTemplateBeacon], "second");
}

TEST(TemplateSave, RefusalsWriteNothing) {
    TempDir dir;
    EXPECT_EQ(save_template(dir.messages(), 4, "x").error(), "Invalid template");
    // A -1 turned into `std::size_t` is the largest value, which the range check must catch before
    // it is used as an index.
    EXPECT_EQ(save_template(dir.messages(), static_cast<std::size_t>(-1), "x").error(), "Invalid template");
    EXPECT_EQ(save_template(dir.messages(), kTemplateBeacon, "{peercall}").error(),
              "Unsupported template variable: peercall");
    // The checks come before the folder is created, so a refused save leaves no trace on disk.
    EXPECT_FALSE(std::filesystem::exists(dir.messages()));
}

}  // namespace
}  // namespace xrn
