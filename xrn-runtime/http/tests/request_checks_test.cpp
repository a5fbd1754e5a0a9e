// The request checks as a table of request -> status, content type and body,
// against a fake coordinator on the command channel; then the stateful
// paths: login and the per-request auth setting, /api/file on a folder
// with links, folders and a FIFO, and a full command channel.
#include "xrn-runtime/http/request_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "xrn-runtime/base/atomic_file.h"
#include "xrn-runtime/config/web_config.h"

namespace xrn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint16_t kPort = 38123;
const std::string kHost = "127.0.0.1:38123";
const std::string kToken(64, 'a');
const std::string kBearer = "Bearer " + kToken;
constexpr std::string_view kTimedOut = "Station response timed out; inspect state before retrying";

const StaticAsset kAssets[] = {{"/", "text/html; charset=utf-8", "<p>page</p>"}};

fs::path make_temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "xrn-checks-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    return fs::path(pattern);
}

// Collects what a body writer sends.
class StringConnection final : public HttpConnection {
public:
    std::expected<void, std::string> prepare(std::chrono::milliseconds) override { return {}; }
    HttpReadResult read(char*, std::size_t, HttpClock::time_point) override { return {}; }
    std::expected<void, std::string> write(std::string_view bytes) override {
        written.append(bytes);
        return {};
    }
    std::string written;
};

struct Answer {
    int status = 0;
    std::string content_type;
    std::string body;
    std::optional<std::string> cookie;
    bool closed_without_answer = false;
};

// Answers the commands the way a station would, by name: "fail" fails,
// "late" is held unanswered, "stats" gives a text, every other command
// echoes what reached it.
class FakeCoordinator {
public:
    explicit FakeCoordinator(Receiver<StationRequest> commands)
        : thread_([this, rx = std::move(commands)](std::stop_token stop) mutable { run(stop, rx); }) {}

private:
    void run(std::stop_token stop, Receiver<StationRequest>& rx) {
        while (!stop.stop_requested()) {
            auto request = rx.recv_for(20ms);
            if (!request) continue;
            if (request->command == "late") {
                held_.push_back(std::move(*request));
                continue;
            }
            (void)request->reply.try_send(answer(*request));
        }
    }

    static StationReply answer(const StationRequest& request) {
        if (request.command == "fail") return station_reply_error("boom");
        if (request.command == "stats") return StationAnswer{"stats-report", "text/plain; charset=utf-8"};
        std::string fields;
        for (const auto& [name, value] : request.fields) fields += name + "=" + value + ";";
        return station_reply_json("{\"command\":\"" + request.command + "\",\"fields\":\"" + fields +
                                  "\",\"body\":" + std::to_string(request.body.size()) + "}");
    }

    std::vector<StationRequest> held_;
    std::jthread thread_;  // last: stops and joins before held_ goes
};

struct Fixture {
    Fixture() {
        folder = make_temp_folder();
        fs::create_directories(folder / "files");
        write_web_conf(false);
        auto account = load_operator_account((folder / "operator.account").string());
        EXPECT_TRUE(account.has_value());
        auth = std::make_shared<OperatorAuth>(std::move(*account));
        std::ifstream initial(folder / "operator.initial");
        std::getline(initial, initial_password);

        context.api_token = kToken;
        context.web_config_path = folder / "web.conf";
        context.yapp_folder = folder / "files";
        context.listener_address = socket_address_v4(127, 0, 0, 1, kPort);
        context.assets = kAssets;

        auto [tx, rx] = make_channel<StationRequest>(kCommandChannelCapacity);
        routes.snapshot = std::make_shared<SharedSnapshot>();
        snapshot_publish(*routes.snapshot, "{\"callsign\":\"\"}");
        routes.commands = std::move(tx);
        routes.auth = auth;
        routes.reply_timeout = 300ms;
        receiver = std::move(rx);
    }
    ~Fixture() {
        coordinator.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    void start_coordinator() { coordinator.emplace(std::move(receiver)); }

    void write_web_conf(bool auth_enabled) {
        WebConfig web = web_config_default();
        web.auth_enabled = auth_enabled;
        ASSERT_TRUE(save_file_atomically((folder / "web.conf").string(), format_web_config(web)));
    }

    Answer run(const HttpRequest& request) {
        HttpResponse response = handle_station_request(context, routes, request);
        Answer answer{response.status, response.content_type, response.body, response.cookie,
                      response.close_without_answer};
        if (response.body_writer) {
            StringConnection connection;
            EXPECT_TRUE(response.body_writer(connection).has_value());
            EXPECT_EQ(connection.written.size(), response.body_length);
            answer.body = connection.written;
        }
        return answer;
    }

    fs::path folder;
    std::string initial_password;
    std::shared_ptr<OperatorAuth> auth;
    HttpServerContext context;
    RequestRoutes routes;
    Receiver<StationRequest> receiver;
    std::optional<FakeCoordinator> coordinator;
};

// A request with every header a well-behaved page sends; the cases take
// away or change what they test.
struct Req {
    HttpRequest r;
    Req(std::string method, std::string target, std::string body = {}) {
        r.method = std::move(method);
        const auto q = target.find('?');
        r.path = target.substr(0, q);
        if (q != std::string::npos) r.query = target.substr(q + 1);
        r.body = std::move(body);
        r.headers["host"] = kHost;
        r.headers["authorization"] = kBearer;
        if (r.method == "POST") {
            r.headers["x-station-request"] = "1";
            r.headers["content-type"] = "application/x-www-form-urlencoded";
        }
    }
    Req& set(const std::string& name, std::string value) {
        r.headers[name] = std::move(value);
        return *this;
    }
    Req& drop(const std::string& name) {
        r.headers.erase(name);
        return *this;
    }
    operator HttpRequest() const { return r; }
};

struct Case {
    const char* name;
    HttpRequest request;
    int status;
    std::string content_type;
    std::optional<std::string> body;  // nothing: not compared
};

TEST(RequestChecks, AnswerEachRequestInTheOrderOfTheChecks) {
    Fixture f;
    f.start_coordinator();
    const std::string P = "text/plain";
    const std::string J = "application/json";
    const std::string JU = "application/json; charset=utf-8";
    const std::string echo_state = "{\"command\":\"state\",\"fields\":\"\",\"body\":0}";
    const std::vector<Case> cases = {
        {"no host", Req("GET", "/api/state").drop("host"), 400, P, "Host required"},
        {"host in capitals", Req("GET", "/healthz").set("host", "LOCALHOST:38123"), 200, P, "ok\n"},
        {"host [::1]", Req("GET", "/healthz").set("host", "[::1]:38123"), 200, P, "ok\n"},
        {"host without port", Req("GET", "/healthz").set("host", "localhost"), 403, P, "Untrusted host"},
        {"host 127.0.0.2", Req("GET", "/healthz").set("host", "127.0.0.2:38123"), 403, P, "Untrusted host"},
        {"host other port", Req("GET", "/healthz").set("host", "127.0.0.1:38124"), 403, P, "Untrusted host"},
        {"healthz without token", Req("GET", "/healthz").drop("authorization"), 200, P, "ok\n"},
        {"healthz POST", Req("POST", "/healthz"), 405, P, "Use GET"},
        {"page without token", Req("GET", "/").drop("authorization"), 200, "text/html; charset=utf-8",
         "<p>page</p>"},
        {"unknown page", Req("GET", "/index.html"), 404, P, "Not found"},
        {"/api without slash is a page", Req("GET", "/api"), 404, P, "Not found"},
        {"cross origin", Req("GET", "/api/state").set("origin", "http://localhost:38123"), 403, P,
         "Cross-origin request rejected"},
        {"origin with a path", Req("GET", "/api/state").set("origin", "http://127.0.0.1:38123/"), 403, P,
         "Cross-origin request rejected"},
        {"same origin", Req("GET", "/api/state").set("origin", "http://127.0.0.1:38123"), 200, JU,
         "{\"callsign\":\"\"}"},
        {"same origin https", Req("GET", "/api/state").set("origin", "https://127.0.0.1:38123"), 200, JU,
         "{\"callsign\":\"\"}"},
        {"state without token", Req("GET", "/api/state").drop("authorization"), 403, P,
         "Private Terminal host required"},
        {"token one byte longer", Req("GET", "/api/state").set("authorization", kBearer + "a"), 403, P,
         "Private Terminal host required"},
        {"token 256 bytes longer", Req("GET", "/api/state").set("authorization", kBearer + std::string(256, 'a')),
         403, P, "Private Terminal host required"},
        {"token proper prefix", Req("GET", "/api/state").set("authorization", kBearer.substr(0, kBearer.size() - 1)),
         403, P, "Private Terminal host required"},
        {"token last byte wrong",
         Req("GET", "/api/state").set("authorization", kBearer.substr(0, kBearer.size() - 1) + "b"), 403, P,
         "Private Terminal host required"},
        {"bearer lower case", Req("GET", "/api/state").set("authorization", "bearer " + kToken), 403, P,
         "Private Terminal host required"},
        {"token alone", Req("GET", "/api/state").set("authorization", kToken), 403, P,
         "Private Terminal host required"},
        {"POST without marker", Req("POST", "/api/send").drop("x-station-request"), 403, P,
         "Missing request marker"},
        {"POST marker true", Req("POST", "/api/send").set("x-station-request", "true"), 403, P,
         "Missing request marker"},
        {"GET without marker", Req("GET", "/api/build-info"), 200, JU, "{\"version\":\"0.1.7\"}"},
        {"account needs a session", Req("POST", "/api/auth/account", "username=a&password=b"), 401, J,
         "{\"error\":\"Operator login required\",\"language\":\"en\"}"},
        {"status", Req("GET", "/api/auth/status"), 200, J,
         "{\"username\":\"admin\",\"forceChange\":true,\"enabled\":false}"},
        {"forced change does not block without login", Req("GET", "/api/state"), 200, JU,
         "{\"callsign\":\"\"}"},
        {"stats", Req("GET", "/api/stats"), 200, "text/plain; charset=utf-8", "stats-report"},
        {"GET of a command", Req("GET", "/api/send"), 405, P, "Use POST"},
        {"GET of a login route", Req("GET", "/api/auth/login"), 405, P, "Use POST"},
        {"PUT of a command", Req("PUT", "/api/send"), 405, P, "Use POST"},
        {"json body", Req("POST", "/api/send").set("content-type", "application/json"), 415, P,
         "Expected form encoding"},
        {"no content type", Req("POST", "/api/send").drop("content-type"), 415, P, "Expected form encoding"},
        {"content type in capitals", Req("POST", "/api/send").set("content-type", "Application/x-www-form-urlencoded"),
         415, P, "Expected form encoding"},
        {"form with charset", Req("POST", "/api/send", "session=1&text=hi+there")
                                  .set("content-type", "application/x-www-form-urlencoded; charset=UTF-8"),
         200, JU, "{\"command\":\"send\",\"fields\":\"session=1;text=hi there;\",\"body\":0}"},
        {"body not UTF-8", Req("POST", "/api/send", "text=\xff"), 400, P, "Expected UTF-8"},
        {"bad escape", Req("POST", "/api/send", "text=%4"), 400, P, "Bad escape"},
        {"duplicate field", Req("POST", "/api/send", "a=1&a=2"), 400, P, "Duplicate field"},
        {"POST of state goes to the station", Req("POST", "/api/state"), 200, JU, echo_state},
        {"command error", Req("POST", "/api/fail"), 400, JU, "{\"error\":\"boom\"}"},
        {"no reply in time", Req("POST", "/api/late"), 503, P, std::string(kTimedOut)},
        {"upload fields from the query", Req("POST", "/api/yapp/send?session=2&name=a.bin", std::string("\x01\xff\x00z", 4))
                                             .drop("content-type"),
         200, JU, "{\"command\":\"yapp/send\",\"fields\":\"name=a.bin;session=2;\",\"body\":4}"},
        {"upload query bad escape", Req("POST", "/api/yapp/send?name=%G1"), 400, P, "Bad escape"},
        {"tcp test", Req("POST", "/api/tcp/test", "target=a+b"), 503, P, "TNC probe unavailable"},
        // The port list depends on the machine; the route itself has its own tests.
        {"serial ports", Req("POST", "/api/serial/ports"), 200, "application/json", std::nullopt},
        {"ble scan", Req("POST", "/api/ble/scan", "operation=poll&target=x"), 503, "text/plain; charset=utf-8",
         std::nullopt},
        {"file with a path", Req("GET", "/api/file?name=../x"), 400, P,
         "Invalid filename (ASCII letters, digits, spaces and ._-()[] only)"},
        {"file query bad escape", Req("GET", "/api/file?name=%zz"), 400, P, "Bad escape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = f.run(c.request);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.content_type, c.content_type);
        if (c.body) {
            EXPECT_EQ(a.body, *c.body);
        }
        EXPECT_FALSE(a.cookie.has_value());
    }
}

TEST(RequestChecks, EmptyApiTokenRefusesEveryApiRequest) {
    Fixture f;
    f.start_coordinator();
    f.context.api_token.clear();
    for (const std::string& authorization : {std::string(), std::string("Bearer "), std::string("Bearer"), kBearer}) {
        SCOPED_TRACE(authorization);
        Req request("GET", "/api/build-info");
        request.set("authorization", authorization);
        const Answer a = f.run(request);
        EXPECT_EQ(a.status, 403);
        EXPECT_EQ(a.body, "Private Terminal host required");
    }
    EXPECT_EQ(f.run(Req("GET", "/api/state").drop("authorization")).status, 403);
    EXPECT_EQ(f.run(Req("GET", "/healthz").drop("authorization")).status, 200);
}

TEST(RequestChecks, LoginSessionsAndTheAuthSettingReadOnEachRequest) {
    Fixture f;
    f.start_coordinator();
    const std::string P = "text/plain";

    Answer wrong = f.run(Req("POST", "/api/auth/login", "username=admin&password=wrong-password"));
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.content_type, "application/json");
    EXPECT_EQ(wrong.body, "{\"error\":\"Invalid login\"}");

    EXPECT_EQ(f.run(Req("POST", "/api/auth/login", "username=\xff")).body, "Expected UTF-8");

    ASSERT_FALSE(f.initial_password.empty());
    const std::string login_body = "username=admin&password=" + f.initial_password;
    Answer secure = f.run(Req("POST", "/api/auth/login", login_body).set("origin", "https://" + kHost));
    ASSERT_EQ(secure.status, 200);
    ASSERT_TRUE(secure.cookie);
    EXPECT_TRUE(secure.cookie->ends_with("; HttpOnly; SameSite=Strict; Path=/; Secure")) << *secure.cookie;

    Answer login = f.run(Req("POST", "/api/auth/login", login_body));
    ASSERT_EQ(login.status, 200);
    EXPECT_EQ(login.content_type, "application/json");
    EXPECT_EQ(login.body, "{\"forceChange\":true}");
    ASSERT_TRUE(login.cookie);
    ASSERT_TRUE(login.cookie->starts_with("station_session="));
    ASSERT_TRUE(login.cookie->ends_with("; HttpOnly; SameSite=Strict; Path=/")) << *login.cookie;
    const std::string token = login.cookie->substr(16, login.cookie->find(';') - 16);
    EXPECT_EQ(token.size(), 64u);
    const std::string cookie = "theme=dark;  station_session=" + token + " ; other=1";

    // Login switched on in web.conf: taken on the next request, no restart.
    f.write_web_conf(true);
    EXPECT_EQ(f.run(Req("GET", "/api/state")).status, 401);
    EXPECT_EQ(f.run(Req("GET", "/api/state")).body,
              "{\"error\":\"Operator login required\",\"language\":\"en\"}");
    // The refusal speaks the language the coordinator published last.
    snapshot_publish_language(*f.routes.snapshot, "pl");
    EXPECT_EQ(f.run(Req("GET", "/api/state")).body,
              "{\"error\":\"Operator login required\",\"language\":\"pl\"}");
    snapshot_publish_language(*f.routes.snapshot, "en");
    Answer forced = f.run(Req("GET", "/api/state").set("cookie", cookie));
    EXPECT_EQ(forced.status, 403);
    EXPECT_EQ(forced.content_type, "application/json");
    EXPECT_EQ(forced.body, "{\"changeRequired\":true}");
    EXPECT_EQ(f.run(Req("POST", "/api/send").set("cookie", cookie)).body, "{\"changeRequired\":true}");
    EXPECT_EQ(f.run(Req("GET", "/api/auth/status").set("cookie", cookie)).body,
              "{\"username\":\"admin\",\"forceChange\":true,\"enabled\":true}");
    EXPECT_EQ(f.run(Req("GET", "/api/build-info").set("cookie", cookie)).status, 200);

    Answer refused = f.run(Req("POST", "/api/auth/account", "username=op&password=short").set("cookie", cookie));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.content_type, "application/json");
    EXPECT_EQ(refused.body, "{\"error\":\"" + std::string(kOperatorInvalidCredentials) + "\"}");
    Answer changed =
        f.run(Req("POST", "/api/auth/account", "username=op&password=a-long-password").set("cookie", cookie));
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, "{}");
    EXPECT_EQ(f.run(Req("GET", "/api/state").set("cookie", cookie)).status, 200);

    // web.conf gone or broken: the value from the start holds, not the defaults.
    f.context.auth_enabled_at_start = true;
    f.write_web_conf(false);
    EXPECT_EQ(f.run(Req("GET", "/api/state")).status, 200);
    fs::remove(f.folder / "web.conf");
    EXPECT_EQ(f.run(Req("GET", "/api/state")).status, 401);
    { std::ofstream(f.folder / "web.conf") << "no_such_key=1\n"; }
    EXPECT_EQ(f.run(Req("GET", "/api/state")).status, 401);
    f.write_web_conf(true);

    Answer logout = f.run(Req("POST", "/api/auth/logout").set("cookie", cookie));
    EXPECT_EQ(logout.status, 200);
    EXPECT_EQ(logout.body, "{}");
    EXPECT_EQ(logout.cookie, "station_session=; Max-Age=0; HttpOnly; SameSite=Strict; Path=/");
    EXPECT_EQ(f.run(Req("GET", "/api/state").set("cookie", cookie)).status, 401);
    // A logout without any session still answers.
    EXPECT_EQ(f.run(Req("POST", "/api/auth/logout")).status, 200);

    // Off the loopback address login is always required and there is no host list.
    f.write_web_conf(false);
    f.context.listener_address = socket_address_v4(192, 168, 1, 5, kPort);
    EXPECT_EQ(f.run(Req("GET", "/api/state").set("host", "station.example:1")).status, 401);
}

TEST(RequestChecks, FileDownloadServesOnlyRegularFilesInTheFolder) {
    Fixture f;
    const fs::path files = f.folder / "files";
    { std::ofstream(files / "hello.txt") << "hello, world"; }
    { std::ofstream(f.folder / "secret.txt") << "secret"; }
    fs::create_symlink(f.folder / "secret.txt", files / "link.txt");
    fs::create_directories(files / "sub");
    ASSERT_EQ(::mkfifo((files / "pipe").c_str(), 0600), 0);
    { std::ofstream(files / "empty.bin"); }

    Answer hello = f.run(Req("GET", "/api/file?name=hello.txt"));
    EXPECT_EQ(hello.status, 200);
    EXPECT_EQ(hello.content_type, "application/octet-stream");
    EXPECT_EQ(hello.body, "hello, world");
    EXPECT_EQ(f.run(Req("GET", "/api/file?name=empty.bin")).status, 200);

    for (const char* name : {"link.txt", "sub", "pipe", "missing.txt"}) {
        SCOPED_TRACE(name);
        const Answer a = f.run(Req("GET", std::string("/api/file?name=") + name));
        EXPECT_EQ(a.status, 404);
        EXPECT_EQ(a.content_type, "text/plain");
        EXPECT_EQ(a.body, "File not found");
    }
    for (const char* query : {"name=..", "name=.", "name=", "", "name=sub%2Fx", "name=CON", "name=hello.txt."}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(f.run(Req("GET", std::string("/api/file?") + query)).status, 400);
    }
}

TEST(RequestChecks, FullOrClosedCommandChannelIsBusyAtOnce) {
    Fixture f;
    for (std::size_t i = 0; i < kCommandChannelCapacity; ++i) {
        auto [reply, ignored] = make_channel<StationReply>(1);
        ASSERT_EQ(f.routes.commands.try_send(StationRequest{"x", {}, {}, reply}), SendStatus::sent);
    }
    const auto before = std::chrono::steady_clock::now();
    Answer busy = f.run(Req("POST", "/api/send"));
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.content_type, "text/plain");
    EXPECT_EQ(busy.body, "Station busy; retry");
    EXPECT_EQ(f.run(Req("GET", "/api/stats")).body, "Station busy; retry");
    EXPECT_LT(std::chrono::steady_clock::now() - before, f.routes.reply_timeout);

    f.receiver.reset();  // the coordinator is gone
    EXPECT_EQ(f.run(Req("POST", "/api/send")).body, "Station busy; retry");
}

TEST(RequestChecks, StatsTimeOutHasItsOwnText) {
    Fixture f;
    // A coordinator that takes the request and never answers.
    std::jthread taker([rx = std::move(f.receiver)](std::stop_token stop) mutable {
        std::vector<StationRequest> held;
        while (!stop.stop_requested()) {
            if (auto r = rx.recv_for(20ms)) held.push_back(std::move(*r));
        }
    });
    Answer late = f.run(Req("GET", "/api/stats"));
    EXPECT_EQ(late.status, 503);
    EXPECT_EQ(late.body, "Station response timed out");
}

TEST(RequestChecks, SessionCookieIsTheFirstStationSessionPiece) {
    EXPECT_EQ(session_cookie_token("station_session=abc"), "abc");
    EXPECT_EQ(session_cookie_token(" a=1 ;station_session=x y ; station_session=z"), "x y");
    EXPECT_EQ(session_cookie_token("xstation_session=abc; a=b"), "");
    EXPECT_EQ(session_cookie_token(""), "");
}

}  // namespace
}  // namespace xrn
