// Command line, desktop.conf, desktop.log and the profile migration.
#include "desktop/desktop_args.h"
#include "desktop/desktop_conf.h"
#include "desktop/desktop_log.h"
#include "desktop/desktop_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace xrn {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test. The destructor also clears it when an ASSERT leaves the test early.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/xrn-desktop-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Makes the parent folders and replaces any earlier content. The stream is a temporary, so the
// file is closed before the next statement reads it.
void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that is missing gives an empty text, so comparing with a non-empty text also proves that
// the file exists.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(DesktopArgs, ParsesOptionsAndReportsMistakes) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // An option at the end of the line has no value to take. A word that is neither an option nor
    // its value is reported like an unknown option.
    const Case cases[] = {
        {{"--config"}, "Missing config path"},
        {{"--minimized", "--web-config"}, "Missing web config path"},
        {{"--verbose"}, "Unknown argument: --verbose"},
        {{"--config", "a", "stray"}, "Unknown argument: stray"},
    };
    for (const auto& c : cases) {
        auto r = parse_desktop_args(c.args);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
    // "--config" is given twice and the last one counts: b.conf, not a.conf.
    const std::vector<std::string> ok = {"--config", "a.conf", "--minimized", "--config", "b.conf",
                                         "--web-config", "w.conf"};
    auto r = parse_desktop_args(ok);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->config_path, "b.conf");
    EXPECT_EQ(r->web_config_path, "w.conf");
    EXPECT_TRUE(r->minimized);
    // "-h" wins over what follows it: "--bogus" would be an error by itself but isn't reported
    // here.
    const std::vector<std::string> help = {"-h", "--bogus"};
    auto h = parse_desktop_args(help);
    ASSERT_TRUE(h.has_value());
    EXPECT_TRUE(h->help);
    EXPECT_EQ(kDesktopUsage, "XRN Terminal\n--config PATH\n--web-config PATH\n--minimized\n");
}

TEST(DesktopConf, ReadsLenientlyAndWritesFiveLines) {
    // Comments, blank lines, CRLF ends and spaces around key and value are all accepted. `mail`
    // appears twice and the later line counts, so it ends up true.
    auto s = parse_desktop_conf("# comment\r\n\n  tnc = false\r\nautostart=true\nmail=false\nmail=true\n");
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->autostart);
    EXPECT_FALSE(s->tnc);
    EXPECT_TRUE(s->mail);
    // `connections` and `files` were not in the input and come out with their default, true. The
    // order is fixed and doesn't follow the input, where `tnc` came first.
    EXPECT_EQ(format_desktop_conf(*s),
              "autostart=true\nconnections=true\nmail=true\nfiles=true\ntnc=false\n");
    // The leniency ends with spacing: an unknown key, a line without "=" and a value such as "yes"
    // are errors.
    EXPECT_EQ(parse_desktop_conf("sound=true\n").error(), "Unknown desktop setting: sound");
    EXPECT_EQ(parse_desktop_conf("autostart\n").error(), "Invalid desktop.conf line");
    EXPECT_EQ(parse_desktop_conf("files=yes\n").error(), "Invalid boolean: yes");

    // A UTF-8 byte order mark at the start is skipped. The literal is split because the "a" of
    // "autostart" would otherwise be read as one more hex digit of \xBF.
    EXPECT_EQ(*parse_desktop_conf("\xEF\xBB\xBF" "autostart=true\n"), *parse_desktop_conf("autostart=true\n"));

    TempDir dir;
    // A missing file is the normal first start: it gives the defaults, with autostart off, and no
    // error.
    auto missing = read_desktop_conf(dir / "desktop.conf");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, DesktopSettings{});
    EXPECT_FALSE(missing->autostart);
    ASSERT_TRUE(write_desktop_conf(*s, dir / "desktop.conf").has_value());
    EXPECT_EQ(*read_desktop_conf(dir / "desktop.conf"), *s);
}

// Reading from a file puts the path before the error, and for a bad value the key as well.
// parse_desktop_conf alone gives just "Invalid boolean: yes".
TEST(DesktopConf, FileErrorsNameTheFileAndTheKey) {
    TempDir dir;
    const std::string path = dir / "desktop.conf";
    const struct {
        std::string text;
        std::string error;  // after "PATH: "
    } cases[] = {
        {"autostart=maybe\n", "autostart: Invalid boolean: maybe"},
        {"tnc = yes\n", "tnc: Invalid boolean: yes"},
        {"sound=true\n", "Unknown desktop setting: sound"},
        {"autostart\n", "Invalid desktop.conf line"},
        // The mark is skipped only at the start; elsewhere it stays in the key.
        {"mail=true\n\xEF\xBB\xBF" "tnc=true\n", "Unknown desktop setting: \xEF\xBB\xBF" "tnc"},
    };
    for (const auto& c : cases) {
        write(path, c.text);
        auto r = read_desktop_conf(path);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), path + ": " + c.error);
    }
    write(path, "\xEF\xBB\xBF" "autostart=true\n");
    auto marked = read_desktop_conf(path);
    ASSERT_TRUE(marked.has_value()) << marked.error();
    EXPECT_TRUE(marked->autostart);
    // Only a missing file falls back to the defaults; a path that exists but can't be read as a
    // file is an error.
    EXPECT_EQ(read_desktop_conf(dir.path).error(), dir.path + ": Is a directory");

    // A profile folder that cannot be written (here a file stands where the
    // folder should be, which holds for root too): the save names the file.
    write(dir / "profile", "");
    const std::string unwritable = dir / "profile/desktop.conf";
    auto w = write_desktop_conf(DesktopSettings{}, unwritable);
    ASSERT_FALSE(w.has_value());
    EXPECT_TRUE(w.error().starts_with(unwritable + ": ")) << w.error();
    // The 2 stands for the ": " after the path, so this asks for some reason text behind it.
    EXPECT_GT(w.error().size(), unwritable.size() + 2);
}

// The size is tested before the new line is added, and only a log larger than the limit is moved
// aside. A file may therefore end up past the limit by the last line written.
TEST(DesktopLog, MovesAsidePastOneMebibyte) {
    TempDir dir;
    const std::string log = dir / "desktop.log";
    EXPECT_EQ(desktop_previous_log_path(log), dir / "desktop.previous.log");
    // Exactly at the limit: the log stays, and "5: kept" with its line end adds 8 bytes.
    write(log, std::string(kDesktopLogLimit, 'x'));
    append_desktop_log_at(log, "kept", 5);
    EXPECT_FALSE(fs::exists(dir / "desktop.previous.log"));
    EXPECT_EQ(fs::file_size(log), kDesktopLogLimit + 8);  // "5: kept\n"

    // One byte over the limit: the whole old log becomes desktop.previous.log and the new one
    // starts with this line.
    write(log, std::string(kDesktopLogLimit + 1, 'y'));
    // A time before the epoch is written as 0, so -3 gives "0: fresh".
    append_desktop_log_at(log, "fresh", -3);
    EXPECT_EQ(read(log), "0: fresh\n");
    EXPECT_EQ(fs::file_size(dir / "desktop.previous.log"), kDesktopLogLimit + 1);

    append_desktop_log(dir / "missing/folder/desktop.log", "ignored");  // must not fail loudly
}

// A probe that treats "callsign=" lines as valid configurations and returns
// the telegram_chat_id line's value.
std::optional<std::string> probe(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line, chat;
    bool valid = false;
    while (std::getline(in, line)) {
        if (line.rfind("callsign=", 0) == 0) valid = true;
        // 17 is the length of "telegram_chat_id=", so the rest of the line is the value.
        if (line.rfind("telegram_chat_id=", 0) == 0) chat = line.substr(17);
    }
    // A valid file without a chat id returns an empty text, not nullopt. The choice between two
    // profiles depends on that difference.
    if (!valid) return std::nullopt;
    return chat;
}

// Sets up the two profile places of a migration: the new one under `appdata`, the old one under
// `localappdata`. Only the names are built here; each test writes the files it needs, so a folder
// not written to doesn't exist at first.
struct Profiles {
    TempDir root;
    DesktopEnvironment env;
    std::string new_dir, old_dir;
    Profiles() {
        env.appdata = root / "roaming";
        env.localappdata = root / "local";
        new_dir = root / "roaming/Corvanth Station";
        old_dir = root / "local/Corvanth Station";
    }
    // The fixed time makes the migration marker's text predictable.
    std::expected<ResolvedPaths, std::string> resolve(DesktopArgs args = {}) const {
        return resolve_desktop_paths(args, env, probe, 1700000000);
    }
};

TEST(DesktopPaths, LinuxFallbacksForTheProfileFolder) {
    Profiles p;
    // A separate environment with neither `appdata` nor `localappdata`, so that the fallbacks are
    // reached; `p` only lends its temporary folder.
    DesktopEnvironment env;
    env.home = p.root.path;
    auto r = resolve_desktop_paths({}, env, probe, 0);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::get<DesktopPaths>(*r).config_path,
              p.root / ".local/share/Corvanth Station/station.conf");
    // XDG_DATA_HOME goes before HOME, which is still set here.
    env.xdg_data_home = p.root / "xdg";
    EXPECT_EQ(std::get<DesktopPaths>(*resolve_desktop_paths({}, env, probe, 0)).data_dir,
              p.root / "xdg/Corvanth Station");
    env.appdata = "relative";  // not absolute: ignored
    EXPECT_EQ(std::get<DesktopPaths>(*resolve_desktop_paths({}, env, probe, 0)).data_dir,
              p.root / "xdg/Corvanth Station");
    // No usable folder: the message names what a Linux user sets.
    EXPECT_EQ(resolve_desktop_paths({}, DesktopEnvironment{}, probe, 0).error(), "XDG_DATA_HOME and HOME are missing");
    // A relative or empty value counts as not set, so this gives the same error as an empty
    // environment.
    DesktopEnvironment relative;
    relative.xdg_data_home = "data";
    relative.home = "";
    EXPECT_EQ(resolve_desktop_paths({}, relative, probe, 0).error(), "XDG_DATA_HOME and HOME are missing");
    // The help request is answered in place of any paths, though `env` would give a usable folder.
    DesktopArgs help;
    help.help = true;
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(*resolve_desktop_paths(help, env, probe, 0)));
}

TEST(DesktopPaths, ConfigOnTheCommandLinePlacesEverythingBesideIt) {
    Profiles p;
    // An old profile is put in place on purpose: without --config it would be migrated, which the
    // last check rules out.
    write(p.old_dir + "/station.conf", "callsign=OLD\n");
    DesktopArgs args;
    args.config_path = p.root / "elsewhere/station.conf";
    auto r = p.resolve(args);
    ASSERT_TRUE(r.has_value());
    const auto& paths = std::get<DesktopPaths>(*r);
    // No web configuration was named, so it is placed in the folder of the given station.conf.
    EXPECT_EQ(paths.web_config_path, p.root / "elsewhere/web.conf");
    EXPECT_EQ(paths.data_dir, p.root / "elsewhere");
    EXPECT_FALSE(fs::exists(p.new_dir));  // no migration with --config
}

// Covers what a migration copies, what it leaves behind and that it doesn't run over the new
// profile a second time.
TEST(DesktopPaths, MigratesAnOldProfileOnce) {
    Profiles p;
    write(p.old_dir + "/station.conf", "callsign=OLD\n");
    write(p.old_dir + "/web.conf", "port=1\n");
    write(p.old_dir + "/desktop.conf", "autostart=true\n");
    write(p.old_dir + "/mailbox/1.msg", "hello");
    // The log, the lock file and the web view's data belong to the old installation's runs and
    // must stay behind.
    write(p.old_dir + "/desktop.log", "old log");
    write(p.old_dir + "/.station.lock", "");
    write(p.old_dir + "/webview/cache", "x");
    // Already in the new profile under the same name as an old message, to show which of the two
    // survives.
    write(p.new_dir + "/mailbox/1.msg", "newer");
    // A link must be neither copied nor followed, or content from outside the profile would end up
    // in the new one.
    fs::create_symlink("/etc/passwd", p.old_dir + "/linked");

    auto r = p.resolve();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(read(p.new_dir + "/station.conf"), "callsign=OLD\n");
    EXPECT_EQ(read(p.new_dir + "/web.conf"), "port=1\n");
    EXPECT_EQ(read(p.new_dir + "/desktop.conf"), "autostart=true\n");
    EXPECT_EQ(read(p.new_dir + "/mailbox/1.msg"), "newer");  // never overwritten
    EXPECT_FALSE(fs::exists(p.new_dir + "/desktop.log"));
    EXPECT_FALSE(fs::exists(p.new_dir + "/.station.lock"));
    EXPECT_FALSE(fs::exists(p.new_dir + "/webview"));
    // symlink_status looks at the link itself. A plain exists() would follow it and miss a link
    // whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.new_dir + "/linked")));
    // The marker holds the time passed to resolve() and the source folder, with no line end after
    // the last line.
    EXPECT_EQ(read(p.new_dir + "/.profile-migration-v1"),
              "migrated_at=1700000000\nsource=" + p.old_dir);

    // A second start leaves a changed new profile alone.
    write(p.new_dir + "/station.conf", "callsign=NEW\n");
    // The old profile still says OLD, so a repeated migration would show up in the next check.
    ASSERT_TRUE(p.resolve().has_value());
    EXPECT_EQ(read(p.new_dir + "/station.conf"), "callsign=NEW\n");
}

TEST(DesktopPaths, ChoosesWhichValidConfigurationToKeep) {
    {   // New one without a chat id: the old one wins even when the new one is newer.
        Profiles p;
        write(p.old_dir + "/station.conf", "callsign=OLD\n");
        // Written after the old one, so by date alone the new one would be kept.
        write(p.new_dir + "/station.conf", "callsign=NEW\n");
        ASSERT_TRUE(p.resolve().has_value());
        EXPECT_EQ(read(p.new_dir + "/station.conf"), "callsign=OLD\n");
        // The configuration that loses is kept as station.bak, so the user's settings aren't lost.
        EXPECT_EQ(read(p.new_dir + "/station.bak"), "callsign=NEW\n");
    }
    {   // Both with chat ids: the one written last, ties to the new one.
        Profiles p;
        write(p.old_dir + "/station.conf", "callsign=OLD\ntelegram_chat_id=1\n");
        write(p.new_dir + "/station.conf", "callsign=NEW\ntelegram_chat_id=2\n");
        // The new file was written last and would win by its date. Giving the old file the same
        // time leaves only the tie rule to decide.
        const auto t = fs::last_write_time(p.new_dir + "/station.conf");
        fs::last_write_time(p.old_dir + "/station.conf", t);
        ASSERT_TRUE(p.resolve().has_value());
        EXPECT_EQ(read(p.new_dir + "/station.conf"), "callsign=NEW\ntelegram_chat_id=2\n");
    }
}

// In each case the start is refused with an error, where going on would mean guessing or writing
// through a link.
TEST(DesktopPaths, RefusesInvalidAndLinkedProfiles) {
    {
        Profiles p;
        write(p.old_dir + "/station.conf", "garbage\n");
        write(p.new_dir + "/station.conf", "garbage\n");
        // With two files and neither valid, the error names both, the new one first, so that the
        // user can mend either.
        auto r = p.resolve();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Existing station configuration is invalid: " + p.new_dir +
                                 "/station.conf or " + p.old_dir + "/station.conf");
    }
    {
        Profiles p;
        // An invalid old file alone is also an error; the program doesn't quietly begin with an
        // empty new profile.
        write(p.old_dir + "/station.conf", "garbage\n");
        EXPECT_FALSE(p.resolve().has_value());
    }
    {
        Profiles p;
        write(p.old_dir + "/station.conf", "callsign=OLD\n");
        // create_symlink makes no parent folders, so the new profile folder has to exist first.
        fs::create_directories(p.new_dir);
        // The target is never created. The link is refused all the same, so the check has to look
        // at the link and not at what it points to.
        fs::create_symlink(p.root / "target.conf", p.new_dir + "/web.conf");
        auto r = p.resolve();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Refusing linked profile file: " + p.new_dir + "/web.conf");
    }
}

}  // namespace
}  // namespace xrn
