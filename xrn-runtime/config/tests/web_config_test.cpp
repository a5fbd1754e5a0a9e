// web.conf reader and writer: a table of texts with the record fields or the
// exact "PATH:LINE: " error, the file cases, and round trips.
#include "xrn-runtime/config/web_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "xrn-runtime/base/text_parse.h"

namespace xrn {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kPath = "/p/web.conf";

struct Case {
    const char* name;
    std::string text;
    std::string error;  // after "/p/web.conf:"; empty: must parse and `check` holds
    std::function<void(const WebConfig&)> check = {};
};

// Reading back what was written gives the same record; only the marker of an
// explicit auth_enabled line can change (the writer always writes it).
void expect_round_trip(const WebConfig& c) {
    const auto again = parse_web_config_text(kPath, format_web_config(c));
    ASSERT_TRUE(again) << again.error();
    WebConfig want = c;
    want.auth_enabled_set = true;
    EXPECT_EQ(*again, want);
}

TEST(WebConfig, KeysValuesAndMessages) {
    const std::vector<Case> cases = {
        {"empty", "", "", [](const WebConfig& c) { EXPECT_EQ(c, web_config_default()); }},
        {"bind v4", "bind=0.0.0.0:80", "",
         [](const WebConfig& c) { EXPECT_EQ(format_web_bind(c.bind), "0.0.0.0:80"); }},
        {"bind v6 compressed", "bind=[0:0:0:0:0:0:0:1]:8443", "",
         [](const WebConfig& c) {
             EXPECT_TRUE(c.bind.ipv6);
             EXPECT_EQ(format_web_bind(c.bind), "[::1]:8443");
         }},
        {"bind v6 full", "bind=[2001:DB8::ffff:1.2.3.4]:1", "",
         [](const WebConfig& c) { EXPECT_EQ(format_web_bind(c.bind), "[2001:db8::ffff:102:304]:1"); }},
        {"bind without port", "bind=127.0.0.1", ":1: invalid bind address"},
        {"bind hostname", "bind=localhost:80", ":1: invalid bind address"},
        {"bind port too big", "bind=127.0.0.1:65536", ":1: invalid bind address"},
        {"bind v6 unbracketed", "bind=::1:80", ":1: invalid bind address"},
        {"bind leading zero", "bind=127.0.0.01:80", ":1: invalid bind address"},
        {"token absolute", "token_file=/etc/xrn/token", "",
         [](const WebConfig& c) { EXPECT_EQ(c.token_file, "/etc/xrn/token"); }},
        {"token climbing", "token_file=../../token", ":1: token_file cannot contain '..'"},
        {"token inner dotdot", "token_file=/a/../b", ":1: token_file cannot contain '..'"},
        {"token dots in name", "token_file=a..b", "", [](const WebConfig& c) { EXPECT_EQ(c.token_file, "a..b"); }},
        {"token empty keeps earlier", "token_file=/t\ntoken_file=", "",
         [](const WebConfig& c) { EXPECT_EQ(c.token_file, "/t"); }},
        {"auth sets marker", "auth_enabled=false", "",
         [](const WebConfig& c) {
             EXPECT_FALSE(c.auth_enabled);
             EXPECT_TRUE(c.auth_enabled_set);
         }},
        {"auth bad", "auth_enabled=on", ":1: auth_enabled must be true/false"},
        {"presence dnd", "presence_mode=dnd", "", [](const WebConfig& c) { EXPECT_EQ(c.presence_mode, "dnd"); }},
        {"presence DND", "presence_mode=DND", ":1: invalid presence_mode"},
        {"presence bar", "presence_bar_enabled=1", ":1: presence_bar_enabled must be true/false"},
        {"absence 4", "absence_profile=+4", "", [](const WebConfig& c) { EXPECT_EQ(c.absence_profile, 4); }},
        {"absence 5", "absence_profile=5", ":1: absence_profile must be 1..4"},
        {"absence 0", "absence_profile=0", ":1: absence_profile must be 1..4"},
        {"absence 300", "absence_profile=300", ":1: invalid absence_profile"},
        {"heartbeat 5", "heartbeat_timeout=5", "", [](const WebConfig& c) { EXPECT_EQ(c.heartbeat_timeout, 15u); }},
        {"heartbeat 7200", "heartbeat_timeout=7200", "",
         [](const WebConfig& c) { EXPECT_EQ(c.heartbeat_timeout, 3600u); }},
        {"heartbeat letters", "heartbeat_timeout=soon", ":1: invalid heartbeat_timeout"},
        {"retention 0", "statistics_retention_days=0", "",
         [](const WebConfig& c) { EXPECT_EQ(c.statistics_retention_days, 1u); }},
        {"retention 10000", "statistics_retention_days=10000", "",
         [](const WebConfig& c) { EXPECT_EQ(c.statistics_retention_days, 3650u); }},
        {"retention continuous", "statistics_retention_days=9\nstatistics_retention_days=continuous", "",
         [](const WebConfig& c) { EXPECT_FALSE(c.statistics_retention_days); }},
        {"retention empty", "statistics_retention_days=9\nstatistics_retention_days=", "",
         [](const WebConfig& c) { EXPECT_FALSE(c.statistics_retention_days); }},
        {"retention word", "statistics_retention_days=forever",
         ":1: statistics_retention_days must be continuous or a number"},
        {"statistics", "statistics_enabled=True", ":1: statistics_enabled must be true/false"},
        {"mqtt kept", "mqtt_enabled=true\nmqtt_broker=mqtts://b.lan:8883 # main\nmqtt_username=op\nmqtt_tls=true\n"
                      "mqtt_client_id=\nmqtt_topic_prefix=x/y\nmqtt_discovery_topic=ha\nmqtt_discovery_enabled=false", "",
         [](const WebConfig& c) {
             EXPECT_TRUE(c.mqtt_enabled);
             EXPECT_EQ(c.mqtt_broker, "mqtts://b.lan:8883 # main");
             EXPECT_EQ(c.mqtt_username, "op");
             EXPECT_TRUE(c.mqtt_tls);
             EXPECT_EQ(c.mqtt_client_id, "");
             EXPECT_EQ(c.mqtt_topic_prefix, "x/y");
             EXPECT_EQ(c.mqtt_discovery_topic, "ha");
             EXPECT_FALSE(c.mqtt_discovery_enabled);
         }},
        {"mqtt_enabled", "mqtt_enabled=no", ":1: mqtt_enabled must be true/false"},
        {"mqtt_tls", "\n\n# c\nmqtt_tls=yes", ":4: mqtt_tls must be true/false"},
        {"mqtt_discovery_enabled", "mqtt_discovery_enabled=", ":1: mqtt_discovery_enabled must be true/false"},
        {"last line wins", "presence_mode=dnd\npresence_mode=always", "",
         [](const WebConfig& c) { EXPECT_EQ(c.presence_mode, "always"); }},
        {"comment holding a setting", "  # presence_mode=dnd\n", "",
         [](const WebConfig& c) { EXPECT_EQ(c.presence_mode, "auto"); }},
        {"crlf and blanks", "  heartbeat_timeout = 60 \r\n", "",
         [](const WebConfig& c) { EXPECT_EQ(c.heartbeat_timeout, 60u); }},
        {"missing equals", "bind=127.0.0.1:1\nnonsense", ":2: expected key=value"},
        {"unknown key on line 4", "# a\n\nauth_enabled=true\ncolour=blue", ":4: unknown web setting colour"},
        {"first bad line wins", "absence_profile=9\nmqtt_tls=x", ":1: absence_profile must be 1..4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = parse_web_config_text(kPath, c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(got) << "parsed although an error was expected";
            EXPECT_EQ(got.error(), std::string(kPath) + c.error);
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        if (c.check) c.check(*got);
        expect_round_trip(*got);
    }
}

TEST(WebConfig, LineErrorTextsAreTheSharedOnes) {
    const auto third = parse_web_config_text(kPath, "\n#\nmqtt_tls=maybe\n");
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), settings_line_error(kPath, 3, kWebErrMqttTls));
    EXPECT_EQ(third.error(), "/p/web.conf:3: mqtt_tls must be true/false");
}

TEST(WebConfig, WriterWritesSeventeenLinesInOrder) {
    WebConfig c = web_config_default();
    const std::string text = format_web_config(c);
    EXPECT_EQ(text,
              "bind=127.0.0.1:8080\ntoken_file=\nauth_enabled=false\npresence_mode=auto\n"
              "presence_bar_enabled=false\nabsence_profile=2\nheartbeat_timeout=90\nstatistics_enabled=false\n"
              "statistics_retention_days=continuous\nmqtt_enabled=false\nmqtt_broker=\nmqtt_username=\n"
              "mqtt_tls=false\nmqtt_client_id=corvanth-station\nmqtt_topic_prefix=corvanth\n"
              "mqtt_discovery_topic=homeassistant\nmqtt_discovery_enabled=true\n");
    const auto back = parse_web_config_text(kPath, text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->auth_enabled_set);
    c.auth_enabled_set = true;
    EXPECT_EQ(*back, c);
}

TEST(WebConfig, RoundTripOverGeneratedConfigurations) {
    std::mt19937 rng(77);
    auto pick = [&](std::initializer_list<const char*> xs) {
        return std::string(*(xs.begin() + std::uniform_int_distribution<std::size_t>(0, xs.size() - 1)(rng)));
    };
    auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; };
    for (int i = 0; i < 1000; ++i) {
        std::string text;
        auto maybe = [&](const std::string& line) {
            if (coin()) text += line + (coin() ? "\n" : "\r\n");
        };
        maybe("bind=" + pick({"127.0.0.1:0", "[::]:80", "[fe80::1:0:0:2]:65535", "10.1.2.3:8080", "[::ffff:10.0.0.1]:9"}));
        maybe("token_file=" + pick({"", "/etc/t", "tok en", "x/y"}));
        maybe("auth_enabled=" + pick({"true", "false"}));
        maybe("presence_mode=" + pick({"auto", "always", "dnd"}));
        maybe("presence_bar_enabled=" + pick({"true", "false"}));
        maybe("absence_profile=" + pick({"1", "2", "+3", "4"}));
        maybe("heartbeat_timeout=" + std::to_string(std::uniform_int_distribution<int>(0, 9000)(rng)));
        maybe("statistics_enabled=" + pick({"true", "false"}));
        maybe("statistics_retention_days=" + pick({"", "continuous", "0", "30", "99999"}));
        maybe("mqtt_broker=" + pick({"", "tcp://b:1883", "a#b=c"}));
        maybe("mqtt_client_id=" + pick({"", "zażółć", "id"}));
        maybe("# " + pick({"comment", "bind=bad"}));
        const auto first = parse_web_config_text(kPath, text);
        ASSERT_TRUE(first) << first.error() << "\n" << text;
        expect_round_trip(*first);
    }
}

class WebConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "xrn-webcfg-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(WebConfigFile, MissingFileGivesDefaultsAndWritesNothing) {
    const std::string path = (dir_ / "web.conf").string();
    const auto got = parse_web_config(path);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, web_config_default());
    EXPECT_EQ(format_web_bind(got->bind), "127.0.0.1:8080");
    EXPECT_FALSE(got->statistics_retention_days);
    EXPECT_TRUE(got->mqtt_discovery_enabled);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(WebConfigFile, ReadsFileAndNamesItInErrors) {
    const std::string path = (dir_ / "web.conf").string();
    std::ofstream(path) << "auth_enabled=true\nabsence_profile=7\n";
    auto got = parse_web_config(path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), path + ":2: absence_profile must be 1..4");
    std::ofstream(path, std::ios::trunc) << "auth_enabled=true\n";
    got = parse_web_config(path);
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->auth_enabled);
    got = parse_web_config(dir_.string());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), dir_.string() + ": Is a directory");
    // A byte-order mark at the start is skipped; the first key still counts.
    std::ofstream(path, std::ios::trunc | std::ios::binary) << "\xEF\xBB\xBF" "presence_mode=dnd\n";
    got = parse_web_config(path);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->presence_mode, "dnd");
}

}  // namespace
}  // namespace xrn
