// The update check: which release records count as newer, what the snapshot
// shows, and the HTTPS request against a local server whose certificate
// authority the test makes at run time (openssl) and whose server is
// python3's http.server over ssl. Nothing here reaches the network.
#include "xrn-runtime/station/update_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "xrn-runtime/tests/station_test_util.h"

// POSIX leaves this declaration to the program. Both spawn calls below pass it on, so the child
// processes inherit the test's own environment, PATH included.
extern char** environ;

namespace xrn {
namespace {

using namespace std::chrono_literals;

// The tests for records may use this name on any platform, because they pass it in.
// UpdateFeedOfBuild compares it with update_installer_asset(), which returns this name in x86-64
// Linux builds only.
constexpr std::string_view kAsset = "xrn-terminal-linux-amd64.deb";

// Builds a record by plain splicing, so nothing is escaped. `extra` must start with a comma
// because it follows the closing quote of the tag, and `assets` must be a complete JSON value.
// release("v0.1.8") gives {"tag_name":"v0.1.8","draft":false,"prerelease":false,"assets":[...]}.
std::string release(const std::string& tag, const std::string& extra = R"(,"draft":false,"prerelease":false)",
                    const std::string& assets = R"([{"name":"xrn-terminal-linux-amd64.deb","state":"uploaded"}])") {
    return R"({"tag_name":")" + tag + "\"" + extra + R"(,"assets":)" + assets + "}";
}

TEST(UpdateVersion, ExactlyThreePlainNumbers) {
    struct Case {
        const char* text;
        std::optional<std::array<std::uint32_t, 3>> numbers;
    };
    const Case cases[] = {
        {"0.1.7", std::array<std::uint32_t, 3>{0, 1, 7}},
        {"10.0.4294967295", std::array<std::uint32_t, 3>{10, 0, 4294967295u}},
        {"0.2", std::nullopt},
        {"0.2.0-rc1", std::nullopt},
        {"01.2.0", std::nullopt},
        {"0.2.00", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1.2.4294967296", std::nullopt},
        {"+1.2.3", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.", std::nullopt},
        {"", std::nullopt},
        {" 1.2.3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version_triplet(c.text), c.numbers) << c.text;
}

// Each body is judged against own version 0.1.7. v0.10.0 counts as newer although "0.10.0" sorts
// before "0.1.7" nowhere but by number is 10 compared with 1; v0.0.9 is older because the middle
// numbers, 0 against 1, settle it before the 9 is looked at.
TEST(UpdateRelease, OnlyAStrictlyNewerPublishedReleaseIsStored) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> latest;  // none: nothing stored
    };
    // The flags must be the JSON value false. A missing key and the text "false" are refused just
    // like true, so a record that doesn't state its status clearly is never offered.
    const Case cases[] = {
        {"next patch", release("v0.1.8"), "0.1.8"},
        {"same version", release("v0.1.7"), std::nullopt},
        {"older", release("v0.1.6"), std::nullopt},
        {"numbers, not text", release("v0.10.0"), "0.10.0"},
        {"major", release("v1.0.0"), "1.0.0"},
        {"older minor, newer patch", release("v0.0.9"), std::nullopt},
        {"no v", release("0.2.0"), std::nullopt},
        {"two numbers", release("v0.2"), std::nullopt},
        {"pre-release suffix", release("v0.2.0-rc1"), std::nullopt},
        {"leading zero", release("v01.2.0"), std::nullopt},
        {"marked pre-release", release("v0.2.0", R"(,"draft":false,"prerelease":true)"), std::nullopt},
        {"draft", release("v0.2.0", R"(,"draft":true,"prerelease":false)"), std::nullopt},
        {"no draft key", release("v0.2.0", R"(,"prerelease":false)"), std::nullopt},
        {"draft as text", release("v0.2.0", R"(,"draft":"false","prerelease":false)"), std::nullopt},
        {"tag not a string", R"({"tag_name":1,"draft":false,"prerelease":false})", std::nullopt},
        {"malformed JSON", R"({"tag_name":"v0.2.0","draft":false,)", std::nullopt},
        {"not an object", R"(["v0.2.0"])", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto text = update_text_from_release(c.body, "0.1.7", kAsset, 7);
        // Presence is compared first, so a text that appears or goes missing against expectation
        // fails here. The exact comparison below then runs only when both sides have a value to
        // dereference.
        EXPECT_EQ(text.has_value(), c.latest.has_value()) << c.name;
        if (text && c.latest) {
            // The whole text is compared, so member order and the absence of spaces are fixed as
            // well. The id given as the number 7 must come out as the string "7".
            EXPECT_EQ(*text, R"({"current":"0.1.7","latest":")" + *c.latest +
                                 R"(","file":"xrn-terminal-linux-amd64.deb","id":"7"})")
                << c.name;
        }
    }
}

// An installer that can't be offered doesn't hide the release: the text is still made, with "file"
// set to null. The case "uploaded" puts another asset first, and "odd elements" puts a number and
// a null first, so the search has to go on past entries that don't match.
TEST(UpdateRelease, TheInstallerCountsOnlyWhenUploaded) {
    struct Case {
        const char* name;
        std::string assets;
        std::optional<std::string_view> asset;
        std::string file;
    };
    const Case cases[] = {
        {"uploaded", R"([{"name":"other.zip","state":"uploaded"},{"name":"xrn-terminal-linux-amd64.deb","state":"uploaded"}])",
         kAsset, "\"xrn-terminal-linux-amd64.deb\""},
        {"still uploading", R"([{"name":"xrn-terminal-linux-amd64.deb","state":"new"}])", kAsset, "null"},
        {"missing", R"([{"name":"XRN-Terminal-Windows-x64-setup.exe","state":"uploaded"}])", kAsset, "null"},
        {"not a list", R"({"name":"xrn-terminal-linux-amd64.deb","state":"uploaded"})", kAsset, "null"},
        {"odd elements", R"([1,null,{"name":"xrn-terminal-linux-amd64.deb","state":"uploaded"}])", kAsset,
         "\"xrn-terminal-linux-amd64.deb\""},
        {"platform without installer", R"([{"name":"xrn-terminal-linux-amd64.deb","state":"uploaded"}])",
         std::nullopt, "null"},
    };
    for (const auto& c : cases) {
        // The id is the largest 64-bit value. Readers that hold JSON numbers as doubles are exact
        // only up to 2^53, so the expected text carries it in quotes with all 20 digits.
        auto text = update_text_from_release(release("v0.2.0", R"(,"draft":false,"prerelease":false)", c.assets),
                                             "0.1.7", c.asset, 18446744073709551615u);
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(*text, R"({"current":"0.1.7","latest":"0.2.0","file":)" + c.file + R"(,"id":"18446744073709551615"})")
            << c.name;
    }
}

// Walks one cell through its states: empty gives null, a first text is kept against a second one,
// and switching checks off hides the text without touching the cell. A null cell pointer is
// accepted and reads as null too.
TEST(UpdateStatus, TheSnapshotShowsTheTextOnlyWhileChecksAreOn) {
    auto cell = std::make_shared<UpdateResult>();
    EXPECT_EQ(update_status_json(cell, true), "null");
    update_result_set(*cell, "{\"latest\":\"0.1.8\"}");
    update_result_set(*cell, "{\"latest\":\"9.9.9\"}");  // set once
    EXPECT_EQ(update_status_json(cell, true), "{\"latest\":\"0.1.8\"}");
    EXPECT_EQ(update_status_json(cell, false), "null");
    EXPECT_EQ(update_status_json(nullptr, true), "null");
}

TEST(UpdateFeedOfBuild, IsTheProjectsFeedUnlessTheBuildNamesAnother) {
    // The default every build starts from: the project's latest-release record.
    EXPECT_TRUE(kProjectReleaseFeedUrl.starts_with("https://api.github.com/repos/")) << kProjectReleaseFeedUrl;
    EXPECT_TRUE(kProjectReleaseFeedUrl.ends_with("/releases/latest")) << kProjectReleaseFeedUrl;
    // A test build may have been told otherwise: another https feed or none.
    const std::string url = update_feed_of_build().url;
    // rfind with position 0 can match only at the very start, so this is a prefix test. An empty
    // URL is allowed because start_update_check then starts nothing.
    EXPECT_TRUE(url.empty() || url.rfind("https://", 0) == 0) << url;
    EXPECT_EQ(update_installer_asset(), std::optional<std::string_view>(kAsset));
}

TEST(UpdateCheck, AFeedThatCannotBeReachedIsAFailedCheckThatShowsNothing) {
    // A local port that refuses connections: nothing listens on it.
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket is bound but never put into the listening state, so a TCP connection to its port
    // is refused. It stays open until the wait is over; closed earlier, the port could go to
    // another process that does answer.
    ASSERT_GE(sock, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address holds port 0, which lets the system pick a free port. getsockname below
    // then tells which one it was, in network byte order, hence ntohs for the URL.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest";

    auto cell = std::make_shared<UpdateResult>();
    start_update_check(cell, UpdateFeed{url, ""});
    // The check runs on a detached thread that can't be joined, so the test polls the cell. The
    // deadline turns a check that never finishes into a failed expectation instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!update_result_failed(*cell) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    close(sock);
    EXPECT_TRUE(update_result_failed(*cell));
    // A failed check leaves the text empty, so the status shows the same null as a check that is
    // still running; the failed mark is what tells them apart.
    EXPECT_FALSE(update_result_get(*cell));
    EXPECT_EQ(update_status_json(cell, true), "null");
}

// The test never calls start_update_check itself, so the failed mark has to come from a check that
// building the station set off. The cell is read through the station's own update_status.
TEST(UpdateCheck, AStationUsesTheFeedItIsGiven) {
    station_test::TempDir dir;
    dir.write("station.conf", "callsign=SP5ABC\ncheck_updates=true\n");
    StationEnvironment environment;
    environment.update_feed = UpdateFeed{"https://127.0.0.1:1/latest", ""};
    auto station = station_build(dir.file("station.conf"), "", environment);
    ASSERT_TRUE(station) << station.error();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!update_result_failed(*(*station)->update_status) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(update_result_failed(*(*station)->update_status)) << "the check ran against the given feed";
    EXPECT_EQ(update_status_json((*station)->update_status, true), "null");

    // An empty feed: no check at all.
    environment.update_feed = UpdateFeed{};
    auto quiet = station_build(dir.file("station.conf"), "", environment);
    ASSERT_TRUE(quiet) << quiet.error();
    // That nothing happens can only be watched for a while: a check started by mistake gets 50 ms
    // to fail and set its mark. A slower failure would go unnoticed here.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(update_result_failed(*(*quiet)->update_status));
}

// Runs a program with its arguments and waits; true on exit status 0.
bool run(const std::vector<std::string>& args) {
    // The pointers refer to the strings in `args`, which outlive the spawn call, and the list has
    // to end with a null pointer. The const_cast is needed because the spawn functions take
    // pointers to non-const characters.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks the program up in PATH and returns an error number instead of setting
    // errno. Where a missing program shows up only in the child, that child exits with 127 and the
    // status test below catches it.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program killed by a signal has no exit status to look at, so WIFEXITED must be asked
    // first; such an end counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that can't be opened gives an empty string, not an error. The set-up relies on this to
// notice a port file that never came, and requests() to read a log that no request has created
// yet.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The port is written under a temporary name and renamed, so whoever sees the port file finds it
// complete. A request is logged before its answer goes out, so a client holding the answer also
// finds its log line. Unknown paths answer 500 with an otherwise acceptable record, which leaves
// the status as the sole reason to refuse it.
constexpr const char* kServerScript = R"PY(
import http.server, json, os, ssl, sys
cert, key, port_file, log = sys.argv[1:5]
newer = {"tag_name": "v0.1.8", "draft": False, "prerelease": False,
         "assets": [{"name": "xrn-terminal-linux-amd64.deb", "state": "uploaded"}]}
same = dict(newer, tag_name="v0.1.7")
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body, headers=()):
        data = body.encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\t" + self.headers.get("User-Agent", "") + "\n")
        if self.path == "/newer":
            self.answer(200, json.dumps(newer))
        elif self.path == "/same":
            self.answer(200, json.dumps(same))
        elif self.path == "/redirect":
            self.answer(302, "", [("Location", "/newer")])
        elif self.path == "/malformed":
            self.answer(200, '{"tag_name": "v0.1.8", "draft": false,')
        elif self.path == "/huge":
            self.answer(200, json.dumps(dict(newer, padding="x" * 600000)))
        else:
            self.answer(500, json.dumps(newer))
    def log_message(self, *args):
        pass
class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, address):
        pass
server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

// A certificate authority, a server certificate for 127.0.0.1 that it
// signed, a second authority that signed nothing the server shows, and the
// server itself.
class UpdateHttps : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share one server and one request
    // log. A step that fails leaves ready_ false, and SetUp then fails each test before its body
    // runs.
    static void SetUpTestSuite() {
        dir_ = new station_test::TempDir();
        const std::string d = dir_->path + "/";
        std::ofstream(d + "server.ext") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                           "extendedKeyUsage=serverAuth\n";
        std::ofstream(d + "server.py") << kServerScript;
        // Makes a self-signed authority as name.key and name.pem. -nodes leaves the key
        // unencrypted, without which openssl would stop to ask for a passphrase.
        auto make_ca = [&](const std::string& name) {
            return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", d + name + ".key", "-out", d + name + ".pem", "-days", "2", "-subj",
                        "/CN=XRN " + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"});
        };
        // The order matters: signing the server's request needs ca.pem and ca.key, and && stops at
        // the first command that fails. "other" signs nothing; it exists so that a test can trust
        // the wrong authority.
        ready_ = make_ca("ca") && make_ca("other") &&
                 run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                      d + "server.key", "-out", d + "server.csr", "-subj", "/CN=127.0.0.1"}) &&
                 run({"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                      "-CAcreateserial", "-out", d + "server.pem", "-days", "2", "-extfile", d + "server.ext"});
        if (!ready_) return;
        // posix_spawn doesn't search PATH, hence the absolute path to the interpreter. The four
        // arguments after the script must keep the order in which it unpacks sys.argv:
        // certificate, key, port file, log.
        std::vector<std::string> args{"/usr/bin/python3", d + "server.py", d + "server.pem", d + "server.key",
                                      d + "port", d + "requests.log"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&server_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            ready_ = false;
            return;
        }
        // The script writes the port file after its socket is listening, so once the file exists a
        // connection is accepted even if serve_forever has not begun.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!std::filesystem::exists(d + "port") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        // After a timeout the file is missing, port_ stays empty and the suite isn't ready.
        // server_ keeps its value, so the tear-down still ends the process.
        port_ = read_file(d + "port");
        ready_ = !port_.empty();
    }
    static void TearDownTestSuite() {
        // The guard matters because kill with process id 0 signals the caller's whole process
        // group. waitpid reaps the child, and the server is gone before the directory it logs into
        // is given up.
        if (server_ > 0) {
            kill(server_, SIGKILL);
            waitpid(server_, nullptr, 0);
        }
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ready_) << "the test CA or server could not be set up"; }

    // The defaults describe the connection that should succeed. A test spoils one part at a time:
    // feed("/newer", "other") keeps the URL and swaps the trusted authority, while a different
    // host keeps the authority and breaks the name match.
    static UpdateFeed feed(const std::string& path, const std::string& ca = "ca", const std::string& host = "127.0.0.1") {
        return {"https://" + host + ":" + port_ + path, dir_->path + "/" + ca + ".pem"};
    }
    static std::string requests() { return read_file(dir_->path + "/requests.log"); }
    // How many requests asked for `path` ("" counts them all).
    static std::size_t requests_for(const std::string& path) {
        std::istringstream lines(requests());
        std::size_t n = 0;
        // The tab is part of the prefix so that "/newer" wouldn't also count a longer path
        // beginning the same way. The condition adds 1 or 0 per line.
        for (std::string line; std::getline(lines, line);) n += path.empty() || line.rfind(path + "\t", 0) == 0;
        return n;
    }

    static inline station_test::TempDir* dir_ = nullptr;
    static inline pid_t server_ = 0;
    static inline std::string port_;
    static inline bool ready_ = false;
};

TEST_F(UpdateHttps, ANewerReleaseIsFoundWithItsInstaller) {
    auto text = check_latest_release(feed("/newer"));
    ASSERT_TRUE(text);
    // The comparison stops at the id, which is random. "current" comes from kStationVersion, so
    // this text, the versions in the server script and the project version have to move together:
    // at 0.1.8 the record v0.1.8 would no longer be newer.
    EXPECT_EQ(text->rfind(R"({"current":"0.1.7","latest":"0.1.8","file":"xrn-terminal-linux-amd64.deb","id":")", 0), 0u)
        << *text;
    EXPECT_NE(requests().find("/newer\tCorvanth\n"), std::string::npos) << requests();

    // Each check draws a new id.
    auto again = check_latest_release(feed("/newer"));
    ASSERT_TRUE(again);
    // Two random 64-bit ids could be equal by chance, but with odds of 1 in 2^64.
    EXPECT_NE(*text, *again);
}

TEST_F(UpdateHttps, TheSameVersionGivesNothing) { EXPECT_FALSE(check_latest_release(feed("/same"))); }

TEST_F(UpdateHttps, AnswersThatAreNotAReleaseGiveNothing) {
    EXPECT_FALSE(check_latest_release(feed("/malformed")));
    // The padding alone is 600000 bytes, above 512 KiB = 524288. The record is otherwise a valid
    // newer one, so its size is what rules it out.
    EXPECT_FALSE(check_latest_release(feed("/huge"))) << "over 512 KiB";
    EXPECT_FALSE(check_latest_release(feed("/status-500")));
    // Fetching the same path with a limit of 1048576 bytes succeeds, which shows that the refusal
    // above came from the limit and not from the server or the connection.
    EXPECT_TRUE(update_https_get(feed("/huge"), 1 << 20)) << "the same answer within a larger limit";
}

TEST_F(UpdateHttps, ARedirectIsNotFollowed) {
    // Other tests of the suite ask for /newer and share the log, so only the difference across
    // this check says anything. /redirect is asked for nowhere else, which allows the exact count
    // of 1.
    const std::size_t newer_before = requests_for("/newer");
    EXPECT_FALSE(check_latest_release(feed("/redirect")));
    EXPECT_EQ(requests_for("/redirect"), 1u);
    EXPECT_EQ(requests_for("/newer"), newer_before) << "no request went on to /newer: " << requests();
}

TEST_F(UpdateHttps, ACertificateThatDoesNotCheckOutIsRefused) {
    auto untrusted = update_https_get(feed("/newer", "other"), kUpdateMaxAnswerBytes);
    EXPECT_FALSE(untrusted);
    // The authority is the right one here and the port belongs to the same server; the name in the
    // URL is what differs from the certificate.
    auto wrong_host = update_https_get(feed("/newer", "ca", "localhost"), kUpdateMaxAnswerBytes);
    EXPECT_FALSE(wrong_host) << "the certificate names 127.0.0.1 only";
    auto plain = update_https_get({"http://127.0.0.1:" + port_ + "/newer", ""}, kUpdateMaxAnswerBytes);
    // This has to be an ASSERT: calling error() on a result that holds a value is undefined, so
    // the test must stop before the next line.
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "Only https URLs are fetched");
    EXPECT_FALSE(check_latest_release(feed("/newer", "other")));
}

TEST_F(UpdateHttps, TheBackgroundCheckFillsTheCell) {
    auto cell = std::make_shared<UpdateResult>();
    start_update_check(cell, feed("/newer"));
    // The loop waits for the text alone. A check that fails doesn't end it early; the test then
    // runs into the 20 s deadline and stops at the ASSERT below.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!update_result_get(*cell) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    auto text = update_result_get(*cell);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"latest\":\"0.1.8\""), std::string::npos);
}

}  // namespace
}  // namespace xrn
