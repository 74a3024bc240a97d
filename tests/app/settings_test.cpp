#include "app/settings.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(BackendURL, AcceptsHttpsOriginsAndLoopbackHttpOnly)
{
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://api.example.com", true},
        {"https://api.example.com:8443", true},
        {"http://127.0.0.1:8787", true},
        {"http://127.9.0.1", true},
        {"http://localhost:8787", true},
        {"http://[::1]:8787", true},
        {"http://api.example.com", false},
        {"http://127.0.0.1.example.com", false},
        {"http://10.0.0.1", false},
        {"https://api.example.com/", false},
        {"https://api.example.com/v1", false},
        {"https://api.example.com?x=1", false},
        {"https://user@api.example.com", false},
        {"ftp://api.example.com", false},
        {"not a url", false},
    };
    for (const Case& c : cases) {
        std::string problem = checkBackendURL(c.url);
        EXPECT_EQ(problem.empty(), c.accepted) << c.url << ": " << problem;
    }
}

TEST(Settings, EnvironmentOverridesFileKeyByKey)
{
    const std::string file = R"(
        // comments are allowed
        { "backendURL": "https://file.example.com", "imageNamespace": "fromfile", "tunnel": "local" })";
    auto result = parseSettings(file, {{"KESTROVA_BACKEND_URL", "http://127.0.0.1:9"}});
    ASSERT_TRUE(result.settings) << result.error;
    EXPECT_EQ(result.settings->backendURL, "http://127.0.0.1:9");
    EXPECT_EQ(result.settings->imageNamespace, "fromfile");
    EXPECT_EQ(result.settings->tunnel, TunnelKind::local);
    EXPECT_EQ(result.settings->relayTarget, "http://localhost:8888");
}

TEST(Settings, RefusesBadInputWithAClearMessage)
{
    struct Case {
        std::string file;
        Environment env;
        std::string errorMentions;
    };
    const Case cases[] = {
        {"", {}, "backend URL is not set"},
        {"[1,2]", {}, "not a JSON object"},
        {R"({"backendURL": 5})", {}, "\"backendURL\" must be a text"},
        {"", {{"KESTROVA_BACKEND_URL", "http://api.example.com"}}, "loopback"},
        {"", {{"KESTROVA_BACKEND_URL", "https://a.example.com"}, {"KESTROVA_TUNNEL", "carrier-pigeon"}}, "\"tunnel\""},
        {"", {{"KESTROVA_BACKEND_URL", "https://a.example.com"}, {"KESTROVA_FIREBASE_CONFIG", "{oops"}}, "JSON object"},
    };
    for (const Case& c : cases) {
        auto result = parseSettings(c.file, c.env);
        EXPECT_FALSE(result.settings) << c.file;
        EXPECT_NE(result.error.find(c.errorMentions), std::string::npos) << result.error;
    }
}

TEST(Settings, PageSettingsNeverCarryTheAuthtoken)
{
    const std::string secret = "2abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTU";
    auto result = parseSettings(R"({"backendURL": "https://a.example.com", "paymentKey": "rzp_test_x"})",
        {{"KESTROVA_NGROK_AUTHTOKEN", secret}});
    ASSERT_TRUE(result.settings);
    EXPECT_EQ(result.settings->ngrokAuthtoken, secret);
    const std::string page = pageSettings(*result.settings).dump();
    EXPECT_EQ(page.find(secret), std::string::npos);
    EXPECT_NE(page.find("rzp_test_x"), std::string::npos);
}

TEST(Settings, FilePathFollowsXdg)
{
    EXPECT_EQ(settingsFilePath({{"HOME", "/home/u"}}), "/home/u/.config/kestrova/settings.json");
    EXPECT_EQ(settingsFilePath({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}}), "/cfg/kestrova/settings.json");
    EXPECT_EQ(settingsFilePath({{"KESTROVA_SETTINGS_FILE", "/x.json"}}), "/x.json");
}

} // namespace
} // namespace kestrova
