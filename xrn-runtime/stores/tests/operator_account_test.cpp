// Operator account: file form, initial account, password forms (checked
// against an independent Argon2 implementation), sessions with a fake clock
// and the account change.
#include "xrn-runtime/stores/operator_account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "xrn-runtime/stores/password_hash.h"

namespace xrn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the account functions against real files in a temporary folder that is removed when its
// object ends. Loading gives an account with an empty session list, login checks the password and
// adds a token to that list, and the validity check, logout and account change then work with the
// token. Times are passed in, so expiry is tested without waiting. Files are read back or loaded a
// second time to show that memory and disk agree.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X characters in place, hence the local mutable string.
        std::string tmpl = (fs::temp_directory_path() / "xrn-operator-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // The error code version is used because an exception leaving a destructor would end the
        // program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // An empty name gives the folder path with a trailing separator, which run_nacl relies on: its
    // script appends file names directly to that argument.
    std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }

private:
    std::string path_;
};

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Keeps the permission bits only and drops the file type. If stat fails, the zeroed struct gives
// mode 0 and the expectation has already recorded the failure.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// The first group captures the salt, which the account also keeps as a separate field. 22
// characters of unpadded base64 hold 16 bytes and 43 hold 32. The cost values are spelled out, so
// a change of the hashing parameters fails here.
const std::regex kPhcForm(R"(^\$argon2id\$v=19\$m=19456,t=2,p=1\$([A-Za-z0-9+/]{22})\$[A-Za-z0-9+/]{43}$)");

// Builds a file in the older form, where the password line holds a salted digest instead of an
// Argon2 string.
std::string legacy_account_text(const std::string& user, const std::string& salt, const std::string& password) {
    return "username=" + user + "\nsalt=" + salt + "\npassword=" + legacy_password_hash(salt, password) +
           "\nforce_change=false\n";
}

// A fixed start; tests add durations to it instead of sleeping or reading the clock.
const OperatorClock::time_point kT0 = OperatorClock::time_point{} + 1000h;

TEST(OperatorAccountTest, MissingFileCreatesInitialAccountOwnerOnly) {
    TempDir dir;
    const std::string path = dir.file("operator.account");
    auto auth = load_operator_account(path);
    ASSERT_TRUE(auth) << auth.error();
    EXPECT_EQ(auth->account.username, "admin");
    EXPECT_TRUE(auth->account.force_change);
    EXPECT_TRUE(auth->sessions.empty());

    std::smatch m;
    ASSERT_TRUE(std::regex_match(auth->account.password, m, kPhcForm)) << auth->account.password;
    // The salt exists twice, inside the hash string and in its own field, and the two must match.
    EXPECT_EQ(auth->account.salt, m[1].str());

    // The file holds the initial password and nothing else, not even a final newline, so its text
    // can be passed to the login unchanged.
    const std::string initial = read_text(dir.file("operator.initial"));
    EXPECT_TRUE(std::regex_match(initial, std::regex("^[0-9a-f]{64}$"))) << initial;
    // Both files hold credentials, so group and others get no rights at all.
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(dir.file("operator.initial")), 0600u);
    EXPECT_EQ(read_text(path), format_operator_account(auth->account));

    auto login = operator_login(*auth, "admin", initial, kT0);
    ASSERT_TRUE(login);
    EXPECT_TRUE(login->force_change);
    EXPECT_TRUE(std::regex_match(login->token, std::regex("^[0-9a-f]{64}$")));
    EXPECT_TRUE(operator_session_valid(*auth, login->token, kT0));

    // Loading again reads the same account instead of making a new one.
    auto again = load_operator_account(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->account, auth->account);
}

// Keys and values are trimmed, a line is split at its first equals sign (username=x=y gives x=y),
// unknown lines are ignored and the last of two equal keys wins. Salt and password lines must
// exist but may be empty, while the user name may not. Only lower-case "true" sets force_change; a
// missing line or TRUE means false. One byte that is not UTF-8 refuses the whole text.
TEST(OperatorAccountTest, FileFormReading) {
    struct Case {
        std::string text;
        bool ok;
        std::string username;
        bool force_change;
    };
    const std::vector<Case> cases = {
        {"username=op\nsalt=s\npassword=p\nforce_change=true\n", true, "op", true},
        {"username=op\nsalt=s\npassword=p\n", true, "op", false},
        {"  username = op \r\nsalt=\npassword=\nforce_change= true\r\n", true, "op", true},
        {"username=a\nusername=b\nsalt=s\npassword=p\nforce_change=TRUE\n", true, "b", false},
        {"junk line\nother=1\nusername=x=y\nsalt=s\npassword=p", true, "x=y", false},
        {"salt=s\npassword=p\nforce_change=true\n", false, "", false},
        {"username=\nsalt=s\npassword=p\n", false, "", false},
        {"username=op\npassword=p\n", false, "", false},
        {"username=op\nsalt=s\n", false, "", false},
        {"username=op\xff\nsalt=s\npassword=p\n", false, "", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_operator_account(c.text);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(parsed.error(), "Invalid operator account");
            continue;
        }
        EXPECT_EQ(parsed->username, c.username) << c.text;
        EXPECT_EQ(parsed->force_change, c.force_change) << c.text;
    }
}

// A damaged file must not count as a missing one, or a new initial account would take the place of
// the operator's own. The absent initial file shows that none was made.
TEST(OperatorAccountTest, InvalidFileStopsTheLoad) {
    TempDir dir;
    const std::string path = dir.file("operator.account");
    write_text(path, "salt=s\npassword=p\n");
    auto auth = load_operator_account(path);
    ASSERT_FALSE(auth);
    EXPECT_EQ(auth.error(), "Invalid operator account");
    EXPECT_FALSE(fs::exists(dir.file("operator.initial")));
}

TEST(OperatorAccountTest, LoginRefusals) {
    TempDir dir;
    const std::string path = dir.file("operator.account");
    const std::string long_password(1025, 'p');
    // Hashing accepts 1025 bytes, so the stored hash matches this password and the refusal below
    // comes from the length limit of the login.
    auto hashed = argon2id_hash_password(long_password);
    ASSERT_TRUE(hashed);
    OperatorAccount account{path, "Operator", hashed->salt, hashed->phc, false};
    write_text(path, format_operator_account(account));
    auto auth = load_operator_account(path);
    ASSERT_TRUE(auth);

    EXPECT_FALSE(operator_login(*auth, "Operator", long_password, kT0)) << "1025 bytes must be refused";
    EXPECT_FALSE(operator_login(*auth, "operator", long_password.substr(0, 1024), kT0));
    // A 1024-byte password is within the limit.
    auto ok_hash = argon2id_hash_password(long_password.substr(0, 1024));
    ASSERT_TRUE(ok_hash);
    // Swapping the hash in memory is enough because the login works on the loaded account. From
    // here the exact name and the 1024-byte password match, so each refusal that follows has a
    // single cause.
    auth->account.password = ok_hash->phc;
    EXPECT_FALSE(operator_login(*auth, "operator", long_password.substr(0, 1024), kT0)) << "user name case";
    EXPECT_FALSE(operator_login(*auth, "Operator", long_password.substr(0, 1023), kT0));
    EXPECT_TRUE(operator_login(*auth, "Operator", long_password.substr(0, 1024), kT0));
    // A hash that cannot be parsed refuses the login, even with the password that worked a line
    // earlier.
    auth->account.password = "$argon2id$garbage";
    EXPECT_FALSE(operator_login(*auth, "Operator", long_password.substr(0, 1024), kT0));
}

// The plain password is known only at a successful login, so that is the moment when the older
// digest can be replaced. A wrong password leaves the old salt in place. After the right one the
// file holds an Argon2 hash with a new salt, the same password still works, and no password change
// is forced.
TEST(OperatorAccountTest, OlderFormLogsInOnceThenIsArgon2) {
    TempDir dir;
    const std::string path = dir.file("operator.account");
    write_text(path, legacy_account_text("op", "oldsalt", "correct horse 1"));
    auto auth = load_operator_account(path);
    ASSERT_TRUE(auth);
    EXPECT_FALSE(auth->account.force_change);
    EXPECT_EQ(auth->account.password.size(), 64u);

    EXPECT_FALSE(operator_login(*auth, "op", "wrong horse 1", kT0));
    EXPECT_EQ(auth->account.salt, "oldsalt");

    auto login = operator_login(*auth, "op", "correct horse 1", kT0);
    ASSERT_TRUE(login);
    EXPECT_FALSE(login->force_change);
    auto reloaded = load_operator_account(path);
    ASSERT_TRUE(reloaded);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reloaded->account.password, m, kPhcForm)) << reloaded->account.password;
    EXPECT_EQ(reloaded->account.salt, m[1].str());
    EXPECT_NE(reloaded->account.salt, "oldsalt");
    // The new form must reach the disk and not just memory, otherwise a restart would bring the
    // older digest back.
    EXPECT_EQ(reloaded->account, auth->account);
    EXPECT_EQ(mode_of(path), 0600u);

    EXPECT_TRUE(operator_login(*reloaded, "op", "correct horse 1", kT0));
    EXPECT_FALSE(operator_login(*reloaded, "op", "wrong horse 1", kT0));
}

// The old default password stops working as soon as the file is loaded, before any login. The user
// name stays, a new password is written to operator.initial as for a fresh account, and a change
// is forced.
TEST(OperatorAccountTest, OlderDefaultPasswordIsReplacedAtLoad) {
    TempDir dir;
    const std::string path = dir.file("operator.account");
    write_text(path, legacy_account_text("oldop", "s4lt", std::string(kLegacyDefaultPassword)));
    auto auth = load_operator_account(path);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->account.username, "oldop");
    EXPECT_TRUE(auth->account.force_change);
    EXPECT_TRUE(std::regex_match(auth->account.password, kPhcForm));
    EXPECT_FALSE(operator_login(*auth, "oldop", kLegacyDefaultPassword, kT0));
    const std::string initial = read_text(dir.file("operator.initial"));
    auto login = operator_login(*auth, "oldop", initial, kT0);
    ASSERT_TRUE(login);
    EXPECT_TRUE(login->force_change);
}

TEST(OperatorAccountTest, LegacyDigestIsTheIteratedSaltedSha256) {
    // Computed independently with Python's hashlib.
    EXPECT_EQ(legacy_password_hash("salt", "password"),
              "50e88f44ed2b2d85c84c7eb959331f87854019148cf252ae1a8460456339c24b");
}

// Runs a Python snippet with the system interpreter that has PyNaCl; the
// hash and password go through files so that no text reaches a shell.
std::optional<std::string> run_nacl(const TempDir& dir, const std::string& script) {
    const std::string script_path = dir.file("nacl_check.py");
    write_text(script_path, script);
    // Tries the system interpreter first and then the one on the path, and takes the first that
    // can import the module.
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string probe = std::string(python) + " -c 'import nacl.pwhash' 2>/dev/null";
        if (std::system(probe.c_str()) != 0) continue;
        const std::string cmd = std::string(python) + " " + script_path + " " + dir.file("");
        FILE* pipe = ::popen(cmd.c_str(), "r");
        if (!pipe) return std::nullopt;
        std::string out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, pipe)) out += buf;
        // A script that fails returns its output as text, so the comparison in the test fails.
        // Only a missing interpreter or module, or a pipe that cannot be opened, gives no value
        // and leads to a skip.
        if (::pclose(pipe) != 0) return "python failed: " + out;
        return out;
    }
    return std::nullopt;
}

// Checks both directions: the other library verifies a hash made here, and a hash made there is
// verified here. The password has non-ASCII letters, so both sides must hash the same UTF-8 bytes.
// The script's memory limit is in bytes, 19456 * 1024, which appears as m=19456 in the hash.
TEST(OperatorAccountTest, HashesAgreeWithAnIndependentArgon2) {
    TempDir dir;
    const std::string password = "zażółć gęślą jaźń 42";
    auto ours = argon2id_hash_password(password);
    ASSERT_TRUE(ours);
    write_text(dir.file("ours.txt"), ours->phc);
    write_text(dir.file("password.txt"), password);
    const auto out = run_nacl(dir, R"(
import sys, nacl.pwhash
d = sys.argv[1]
pw = open(d + "password.txt", "rb").read()
ours = open(d + "ours.txt", "rb").read()
ok = nacl.pwhash.argon2id.verify(ours, pw)
try:
    nacl.pwhash.argon2id.verify(ours, pw + b"x")
    bad = "accepted"
except nacl.exceptions.InvalidkeyError:
    bad = "refused"
theirs = nacl.pwhash.argon2id.str(pw, opslimit=2, memlimit=19456 * 1024)
open(d + "theirs.txt", "wb").write(theirs)
print("verified" if ok else "no", bad)
)");
    if (!out) GTEST_SKIP() << "python3 with PyNaCl (python3-nacl) is not installed";
    EXPECT_EQ(*out, "verified refused\n");
    const std::string theirs = read_text(dir.file("theirs.txt"));
    EXPECT_TRUE(std::regex_match(theirs, kPhcForm)) << theirs;
    EXPECT_TRUE(argon2_verify_password(theirs, password));
    EXPECT_FALSE(argon2_verify_password(theirs, password + "x"));
}

// Starts each test with a newly created account whose initial password has been read from its
// file. If the load fails, the fatal assertion in SetUp keeps the test body from running on an
// empty auth_.
class OperatorSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded = load_operator_account(dir_.file("operator.account"));
        ASSERT_TRUE(loaded) << loaded.error();
        auth_.emplace(std::move(*loaded));
        initial_ = read_text(dir_.file("operator.initial"));
    }
    // Uses EXPECT because ASSERT needs a function that returns void. A failed login gives an empty
    // token, which the validity check refuses.
    std::string login(OperatorClock::time_point at) {
        auto l = operator_login(*auth_, "admin", initial_, at);
        EXPECT_TRUE(l);
        return l ? l->token : std::string();
    }

    TempDir dir_;
    std::optional<OperatorAuth> auth_;
    std::string initial_;
};

// The end of the 8 hours is exclusive: valid 1 ms before, invalid at the exact time. A token cut
// by one character must not match either.
TEST_F(OperatorSessionTest, TokenLastsEightHours) {
    const std::string token = login(kT0);
    EXPECT_TRUE(operator_session_valid(*auth_, token, kT0 + 8h - 1ms));
    EXPECT_FALSE(operator_session_valid(*auth_, token, kT0 + 8h));
    EXPECT_FALSE(operator_session_valid(*auth_, token.substr(0, 63), kT0));
    EXPECT_FALSE(operator_session_valid(*auth_, "", kT0));
    // An expired session is removed at the next login.
    login(kT0 + 9h);
    EXPECT_EQ(auth_->sessions.size(), 1u);
}

// At most 32 sessions are kept. Logins one second apart give different expiry times, so it is
// clear which one must go: the first, which would end at 8 h, while the last ends at 8 h 32 s. All
// 33 are still unexpired at 40 s, so the cap alone explains the loss.
TEST_F(OperatorSessionTest, ThirtyThirdLoginEvictsEarliestExpiry) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 33; ++i) tokens.push_back(login(kT0 + std::chrono::seconds(i)));
    const auto now = kT0 + 40s;
    EXPECT_EQ(auth_->sessions.size(), 32u);
    EXPECT_FALSE(operator_session_valid(*auth_, tokens[0], now));
    for (int i = 1; i < 33; ++i) EXPECT_TRUE(operator_session_valid(*auth_, tokens[i], now)) << i;
}

TEST_F(OperatorSessionTest, LogoutEndsOnlyThatSession) {
    // Both logins happen at the same instant, so the sessions differ by token and not by time.
    const std::string a = login(kT0), b = login(kT0);
    operator_logout(*auth_, a);
    EXPECT_FALSE(operator_session_valid(*auth_, a, kT0));
    EXPECT_TRUE(operator_session_valid(*auth_, b, kT0));
}

TEST_F(OperatorSessionTest, AccountChangeRefusals) {
    const std::string token = login(kT0);
    // The literal is split after the dash because the digits of 1024 would otherwise be read as
    // part of the hex escape.
    const std::string bad_credentials = "Invalid username or password (12\xe2\x80\x93" "1024 bytes required)";
    struct Case {
        std::string token, username, password, error;
    };
    // The name is limited to 64 bytes and must not be blank; the password must have 12 to 1024
    // bytes, and "elevenbytes" has 11. A CR, LF or equals sign in the name is refused because the
    // account is stored as key=value lines. The token is checked as well, and an unknown one gives
    // its own message.
    const std::vector<Case> cases = {
        {"nope", "newop", "longenoughpw", "Unauthorized"},
        {token, std::string(65, 'u'), "longenoughpw", "Invalid login"},
        {token, "   ", "longenoughpw", "Invalid login"},
        {token, "", "longenoughpw", "Invalid login"},
        {token, "newop", "elevenbytes", bad_credentials},
        {token, "newop", std::string(1025, 'p'), bad_credentials},
        {token, "new=op", "longenoughpw", bad_credentials},
        {token, "new\rop", "longenoughpw", bad_credentials},
        {token, "new\nop", "longenoughpw", bad_credentials},
    };
    const OperatorAccount before = auth_->account;
    for (const auto& c : cases) {
        auto changed = operator_change_account(*auth_, c.token, c.username, c.password, kT0);
        ASSERT_FALSE(changed) << c.username;
        EXPECT_EQ(changed.error(), c.error) << c.username;
    }
    EXPECT_EQ(auth_->account, before);
    // The same name and password are fine in themselves; here the caller's session has just
    // expired.
    EXPECT_FALSE(operator_change_account(*auth_, token, "newop", "longenoughpw", kT0 + 8h));
}

// The name is trimmed and "twelve bytes" is exactly the shortest password allowed. The change
// comes at 1 h and renews the caller to 9 h, past the 8 h of its login, while the other session
// ends at once. The initial password file is deleted because its password no longer opens the
// account.
TEST_F(OperatorSessionTest, AccountChangeKeepsCallerAndEndsOthers) {
    const std::string caller = login(kT0), other = login(kT0);
    ASSERT_TRUE(fs::exists(dir_.file("operator.initial")));
    auto changed = operator_change_account(*auth_, caller, "  newop ", "twelve bytes", kT0 + 1h);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(auth_->account.username, "newop");
    EXPECT_FALSE(auth_->account.force_change);
    EXPECT_FALSE(fs::exists(dir_.file("operator.initial")));
    EXPECT_TRUE(operator_session_valid(*auth_, caller, kT0 + 9h - 1ms)) << "caller renewed for 8 hours";
    EXPECT_FALSE(operator_session_valid(*auth_, other, kT0 + 1h));
    EXPECT_EQ(auth_->sessions.size(), 1u);

    // A fresh load shows that the file carries the new login and that the initial one is refused
    // after a restart too.
    auto reloaded = load_operator_account(dir_.file("operator.account"));
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->account, auth_->account);
    EXPECT_FALSE(operator_login(*reloaded, "admin", initial_, kT0));
    auto login_new = operator_login(*reloaded, "newop", "twelve bytes", kT0);
    ASSERT_TRUE(login_new);
    EXPECT_FALSE(login_new->force_change);
    const auto info = operator_account_info(*reloaded);
    EXPECT_EQ(info.username, "newop");
    EXPECT_FALSE(info.force_change);
}

// The file must be written before the account or sessions in memory change. If the order were
// reversed, a failed write would leave the operator with a login that is lost at the next start.
TEST_F(OperatorSessionTest, FailedWriteChangesNothing) {
    const std::string token = login(kT0), other = login(kT0);
    // A regular file where the folder should be makes the save fail.
    write_text(dir_.file("blocker"), "x");
    auth_->account.path = dir_.file("blocker/operator.account");
    // Copied after the path was changed, because the path is part of the account and would
    // otherwise make the comparison fail.
    const OperatorAccount before = auth_->account;
    auto changed = operator_change_account(*auth_, token, "newop", "twelve bytes", kT0);
    ASSERT_FALSE(changed);
    EXPECT_EQ(auth_->account, before);
    EXPECT_TRUE(operator_session_valid(*auth_, other, kT0));
    EXPECT_TRUE(fs::exists(dir_.file("operator.initial")));
}

}  // namespace
}  // namespace xrn
