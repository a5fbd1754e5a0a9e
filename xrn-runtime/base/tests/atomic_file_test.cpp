// Atomic save and backup copy: content is always whole, failures clean up,
// and crashed saves do not block later ones.
#include "xrn-runtime/base/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace xrn {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes in place without the save functions under test, so a test can plant any starting state.
// The stream closes on return, before the test goes on.
void spit(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// Each test gets a new folder of its own, so leftovers of one test cannot be taken for those of
// another.
class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the path has to be a writable string.
        std::string tmpl = (fs::temp_directory_path() / "xrn-atomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // With an error code, a failed cleanup does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }

    // Runs `body` in a child whose files may not grow past `limit` bytes, so a
    // write fails part-way like on a full disk. Returns the child's exit code.
    template <typename Body>
    int in_child_with_file_limit(rlim_t limit, Body body) {
        // The limit is set in a child because a lowered hard limit would stay with the test
        // process. The child leaves through _exit, so it never runs the fixture's TearDown on the
        // shared folder.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The default action of SIGXFSZ would kill the child. When it is ignored, the write
            // returns an error that the code under test can handle.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit rl{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &rl);
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal gives -1, which differs from the 0 and 7 the test bodies
        // return.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir_;
};

TEST(AtomicFileNames, ExtensionIsReplacedOrAppended) {
    // Only the last extension of the file name is replaced, so a.tar.gz keeps .tar. A dot in a
    // folder name or at the start of the file name does not begin an extension.
    const std::pair<const char*, const char*> cases[] = {
        {"station.conf", "station.station-tmp"},
        {"/p/mheard.dat", "/p/mheard.station-tmp"},
        {"/p/noext", "/p/noext.station-tmp"},
        {"/p.d/noext", "/p.d/noext.station-tmp"},
        {"/p/.hidden", "/p/.hidden.station-tmp"},
        {"/p/a.tar.gz", "/p/a.tar.station-tmp"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(path_with_extension(in, "station-tmp"), out) << in;
    EXPECT_EQ(path_with_extension("/p/web.conf", "bak"), "/p/web.bak");
}

TEST_F(AtomicFile, CreatesMissingFolderChainAndLeavesNoTemporary) {
    const std::string target = at("a/b/c/station.conf");
    ASSERT_TRUE(save_file_atomically(target, "hello\n"));
    EXPECT_EQ(slurp(target), "hello\n");
    EXPECT_FALSE(fs::exists(at("a/b/c/station.station-tmp")));
    // The first save created the target; this one has to replace an existing file.
    ASSERT_TRUE(save_file_atomically(target, "second"));
    EXPECT_EQ(slurp(target), "second");
}

TEST_F(AtomicFile, SecondEntryPointSavesTheSameWay) {
    const std::string target = at("p/operator.account");
    ASSERT_TRUE(save_file_atomically_at(target, "one", FileAccess::owner_only));
    // The second save replaces a file that already has mode 0600, and the mode must hold after
    // that too.
    ASSERT_TRUE(save_file_atomically_at(target, "two", FileAccess::owner_only));
    EXPECT_EQ(slurp(target), "two");
    EXPECT_FALSE(fs::exists(at("p/operator.station-tmp")));
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFile, FileInPlaceOfParentFolderFails) {
    // A regular file stands where a folder is needed, so the folder chain cannot be created. The
    // save must report this and leave that file alone.
    spit(at("blocker"), "x");
    const auto r = save_file_atomically(at("blocker/sub/f.conf"), "data");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(slurp(at("blocker")), "x");
}

TEST_F(AtomicFile, LeftoverTemporaryFileIsReplacedNotBlocking) {
    spit(at("station.conf"), "old");
    // The planted text is 18 bytes long and the new content 3, so a temporary file reused without
    // truncation would show a stale tail in the target.
    spit(at("station.station-tmp"), "stale half-written");
    ASSERT_TRUE(save_file_atomically(at("station.conf"), "new"));
    EXPECT_EQ(slurp(at("station.conf")), "new");
    EXPECT_FALSE(fs::exists(at("station.station-tmp")));
}

TEST_F(AtomicFile, TemporaryPathHeldByFolderFailsAndKeepsTarget) {
    spit(at("station.conf"), "old");
    // The inner folder keeps the temporary path from being removed by a plain unlink or rmdir. The
    // save has to give up without deleting what it did not create.
    fs::create_directories(at("station.station-tmp/inner"));
    ASSERT_FALSE(save_file_atomically(at("station.conf"), "new"));
    EXPECT_EQ(slurp(at("station.conf")), "old");
    EXPECT_TRUE(fs::is_directory(at("station.station-tmp/inner")));
}

TEST_F(AtomicFile, TargetThatCannotBeReplacedKeepsItAndRemovesTemporary) {
    // A file cannot be renamed over a folder. The target stays as it is, and the temporary file
    // must not remain after the failure.
    fs::create_directories(at("station.conf/keep"));
    const auto r = save_file_atomically(at("station.conf"), "new");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(fs::is_directory(at("station.conf/keep")));
    EXPECT_FALSE(fs::exists(at("station.station-tmp")));
}

TEST_F(AtomicFile, WriteFailingPartWayKeepsOldContent) {
    spit(at("big.dat"), "old");
    const std::string big(256 * 1024, 'n');
    // The content is four times the limit, so writing stops with an error after some data is
    // already on disk. Code 7 means that the save reported the failure itself.
    const int code = in_child_with_file_limit(64 * 1024, [&] {
        return save_file_atomically(at("big.dat"), big) ? 0 : 7;
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(slurp(at("big.dat")), "old");
    EXPECT_FALSE(fs::exists(at("big.station-tmp")));
}

TEST_F(AtomicFile, OwnerOnlyFilesAreNotReadableByOthers) {
    ASSERT_TRUE(save_file_atomically(at("operator.account"), "secret", FileAccess::owner_only));
    struct stat st;
    ASSERT_EQ(::stat(at("operator.account").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFile, ConcurrentSavesOfOnePathAllSucceedWithWholeContent) {
    const std::string target = at("mheard.dat");
    std::vector<std::string> contents;
    // Every thread has its own letter and length, from 20000 to 25000 bytes, so a cut or mixed
    // file matches none of them.
    for (int t = 0; t < 6; ++t) contents.push_back(std::string(20000 + t * 1000, static_cast<char>('a' + t)));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Failures are only counted in the threads and checked after the join; 120 saves
                // compete for one path.
                if (!save_file_atomically(target, contents[t])) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string final_content = slurp(target);
    // Which thread saves last is not fixed, so any one of the six contents is right.
    EXPECT_NE(std::find(contents.begin(), contents.end(), final_content), contents.end());
}

// A process killed at any moment of a save leaves the target with the old or
// the new content, whole; the next process's save is not blocked by whatever
// temporary file the killed one left.
TEST_F(AtomicFile, KilledSaverLeavesOldOrNewContentWhole) {
    const std::string target = at("statistics.json");
    // The two contents differ in tag, letter and length (153603 and 235523 bytes) and end in a
    // newline, so a shortened or mixed file equals neither.
    const std::string a = "A:" + std::string(150 * 1024, 'a') + "\n";
    const std::string b = "B:" + std::string(230 * 1024, 'b') + "\n";
    // The target exists before the first kill, so every later read must find a whole file, never a
    // missing one.
    ASSERT_TRUE(save_file_atomically(target, a));
    // The fixed seed repeats the delays, but the point a kill hits still depends on scheduling.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int rounds = 0;
    int leftovers = 0;
    while (rounds < 400 && std::chrono::steady_clock::now() < deadline) {
        ++rounds;
        const pid_t pid = ::fork();
        // This must come before the kill: a failed fork gives -1, and kill with -1 signals every
        // process the user may signal.
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child saves b and a in turn until it is killed. It ends by itself only when a
            // save fails, with code 3.
            for (int i = 0;; ++i) {
                if (!save_file_atomically(target, (i % 2) ? a : b)) ::_exit(3);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child that was not ended by a signal has left through code 3, for example because the
        // temporary file of an earlier round blocked it.
        ASSERT_TRUE(WIFSIGNALED(status)) << "a save failed in round " << rounds;
        const std::string now = slurp(target);
        ASSERT_TRUE(now == a || now == b) << "torn content of " << now.size() << " bytes, round " << rounds;
        // Leftovers are counted but not required, since a kill may also fall between two saves.
        if (fs::exists(at("statistics.station-tmp"))) ++leftovers;
    }
    // The last leftover must not block this process either.
    ASSERT_TRUE(save_file_atomically(target, "final"));
    EXPECT_EQ(slurp(target), "final");
    RecordProperty("rounds", rounds);
    RecordProperty("leftovers", leftovers);
}

TEST_F(AtomicFile, BackupOfMissingOrFolderPathIsNothing) {
    // The result has two levels: the outer one tells failure, the inner one is empty when there
    // was nothing to copy. A missing source is therefore a success without a path.
    auto r = make_backup_copy(at("absent.conf"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_FALSE(fs::exists(at("absent.bak")));
    fs::create_directory(at("folder.conf"));
    r = make_backup_copy(at("folder.conf"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
}

TEST_F(AtomicFile, BackupCopiesContentAndPermissions) {
    std::string content;
    // Since 7 is odd, the bytes run through all 256 values, zero and line ends included, and a
    // copy in text mode or up to a zero byte would show.
    for (int i = 0; i < 100000; ++i) content += static_cast<char>(i * 7);
    spit(at("station.conf"), content);
    ::chmod(at("station.conf").c_str(), 0640);
    // An older backup with other content is in the way, and both its content and its mode must
    // give way to those of the source.
    spit(at("station.bak"), "previous backup");
    const auto r = make_backup_copy(at("station.conf"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value());
    // The first star opens the result, the second the optional path in it.
    EXPECT_EQ(**r, at("station.bak"));
    EXPECT_EQ(slurp(at("station.bak")), content);
    struct stat st;
    ASSERT_EQ(::stat(at("station.bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The backup is built under its own temporary extension, not under station-tmp.
    EXPECT_FALSE(fs::exists(at("station.bak-tmp")));
}

TEST_F(AtomicFile, BackupFailingPartWayKeepsPreviousBackup) {
    // The source is written before the child sets its limit, so only the copy can run into it.
    spit(at("station.conf"), std::string(256 * 1024, 'c'));
    spit(at("station.bak"), "last good backup");
    const int code = in_child_with_file_limit(64 * 1024, [&] {
        return make_backup_copy(at("station.conf")) ? 0 : 7;
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(slurp(at("station.bak")), "last good backup");
    EXPECT_FALSE(fs::exists(at("station.bak-tmp")));
}

}  // namespace
}  // namespace xrn
