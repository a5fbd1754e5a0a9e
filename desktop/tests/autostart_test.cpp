// The autostart entry for awkward paths, checked by desktop-file-validate.
#include "desktop/autostart.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace xrn {
namespace {

namespace fs = std::filesystem;

// `command -v` exits with 0 only when the shell finds the program; its output is thrown away.
bool have_validator() { return std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0; }

TEST(Autostart, EntryEscapesPathsForTheDesktopEntryRules) {
    auto text = autostart_entry_text("/opt/x/corvanth_station_desktop", "/home/a b/$c/%d/\\e/\"f\"/`g`",
                                     "/home/żółw/web.conf");
    ASSERT_TRUE(text.has_value());
    // Two layers of escaping meet here. Quoting puts a backslash before $, ", ` and \, then the
    // file's string rules double every backslash: $ becomes \\$ and one backslash becomes four. A
    // percent sign is doubled so that %d isn't read as a field code. Non-ASCII letters stay as
    // they are.
    EXPECT_EQ(*text,
              "[Desktop Entry]\nType=Application\nName=Corvanth Station\n"
              "Exec=\"/opt/x/corvanth_station_desktop\" --minimized --config "
              "\"/home/a b/\\\\$c/%%d/\\\\\\\\e/\\\\\"f\\\\\"/\\\\`g\\\\`\" --web-config "
              "\"/home/żółw/web.conf\"\nIcon=corvanth-station\nTerminal=false\n");
    // A line break would end the Exec line early; other control characters are refused with the
    // same error.
    EXPECT_EQ(autostart_entry_text("/p", "/a\nb", "/w").error(), "Invalid autostart path");
    EXPECT_EQ(autostart_entry_text("/p", "/a\x01" "b", "/w").error(), "Invalid autostart path");
    // The byte 0xFF occurs in no valid UTF-8 text.
    EXPECT_EQ(autostart_entry_text("/p", "/a\xff", "/w").error(), "Non-Unicode autostart path");
}

TEST(Autostart, ValidatorAcceptsAwkwardPaths) {
    if (!have_validator()) GTEST_SKIP() << "desktop-file-validate is not installed";
    // mkdtemp writes the final name into this array, so it can't be a string constant.
    char tmpl[] = "/tmp/xrn-autostart-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string entry = dir + "/corvanth-station.desktop";
    // An explicit entry path keeps the test out of the user's real autostart folder.
    XdgAutostartStore store(entry, "/opt/my apps/corvanth_station_desktop");
    for (const std::string conf : {"/home/a b/station.conf", "/home/$HOME/station.conf",
                                   "/home/100%/station.conf", "/home/back\\slash/station.conf",
                                   "/home/zażółć/station.conf", "/home/\"q\"/`t`/station.conf"}) {
        ASSERT_TRUE(store.set(true, conf, "/w/web.conf").has_value());
        const std::string cmd = "desktop-file-validate '" + entry + "' 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[512];
        while (p && std::fgets(buf, sizeof buf, p)) out += buf;
        // A popen that failed counts as -1, so it fails the check below instead of passing with
        // empty output.
        const int rc = p ? ::pclose(p) : -1;
        EXPECT_EQ(rc, 0) << conf << ": " << out;
        EXPECT_EQ(out.find("error"), std::string::npos) << conf << ": " << out;
    }
    ASSERT_TRUE(store.set(false, "", "").has_value());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(store.set(false, "", "").has_value());  // already off
    fs::remove_all(dir);
}

}  // namespace
}  // namespace xrn
