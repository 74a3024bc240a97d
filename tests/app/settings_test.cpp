#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrova {
namespace {

TEST(ServerURL, AcceptsHttpsOriginsAndLoopbackHttpOnly)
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
        {"", false},
    };
    for (const Case& c : cases) {
        std::string problem = checkServerURL(c.url);
        EXPECT_EQ(problem.empty(), c.accepted) << c.url << ": " << problem;
    }
}

TEST(Settings, EnvironmentOverridesFileKeyByKey)
{
    const std::string file = R"(
        // comments are allowed
        { "backendURL": "https://file.example.com", "imageNamespace": "fromfile", "tunnel": "local",
          "hardwareAcceleration": "on", "firebaseConfig": {"apiKey": "file"} })";
    auto result = parseSettings(file,
        {{"KESTROVA_BACKEND_URL", "http://127.0.0.1:9"}, {"KESTROVA_HARDWARE_ACCELERATION", "off"},
            {"KESTROVA_FIREBASE_CONFIG", R"({"apiKey": "env"})"}, {"KESTROVA_PAYMENT_KEY", ""}});
    ASSERT_TRUE(result.settings) << result.error;
    const Settings& s = *result.settings;
    EXPECT_EQ(s.serverURL, "http://127.0.0.1:9");
    EXPECT_EQ(s.imageNamespace, "fromfile");
    EXPECT_EQ(s.tunnel, TunnelKind::local);
    EXPECT_EQ(s.hardwareAcceleration, HardwareAcceleration::off);
    EXPECT_EQ(s.firebaseConfig, nlohmann::json({{"apiKey", "env"}}));
    EXPECT_EQ(s.paymentKey, "");
    EXPECT_EQ(s.relayTarget, "http://localhost:8888");
}

TEST(Settings, RefusesBadInputWithAClearMessage)
{
    struct Case {
        std::string file;
        Environment env;
        std::string errorMentions;
    };
    const Environment valid{{"KESTROVA_BACKEND_URL", "https://a.example.com"}};
    const auto with = [&valid](std::string name, std::string value) {
        Environment env = valid;
        env[std::move(name)] = std::move(value);
        return env;
    };
    const Case cases[] = {
        {"", {}, "the backend URL is not set (backendURL or KESTROVA_BACKEND_URL)"},
        // A variable set to "" still overrides the file.
        {R"({"backendURL": "https://a.example.com"})", {{"KESTROVA_BACKEND_URL", ""}}, "backend URL is not set"},
        {"[1,2]", {}, "not a JSON object"},
        {"{oops", {}, "not a JSON object"},
        {R"({"backendURL": 5})", {}, "\"backendURL\" must be a text"},
        {R"({"tunnel": ["local"]})", valid, "\"tunnel\" must be a text"},
        {R"({"firebaseConfig": "{}"})", valid, "\"firebaseConfig\" must be an object"},
        {"", {{"KESTROVA_BACKEND_URL", "http://api.example.com"}}, "loopback"},
        {"", with("KESTROVA_TUNNEL", "carrier-pigeon"), R"("tunnel" must be "ngrok" or "local", not "carrier-pigeon")"},
        {"", with("KESTROVA_HARDWARE_ACCELERATION", "sometimes"), R"("auto", "on" or "off")"},
        {"", with("KESTROVA_FIREBASE_CONFIG", "{oops"), "KESTROVA_FIREBASE_CONFIG must hold a JSON object"},
        {"", with("KESTROVA_FIREBASE_CONFIG", "[]"), "KESTROVA_FIREBASE_CONFIG must hold a JSON object"},
    };
    for (const Case& c : cases) {
        auto result = parseSettings(c.file, c.env);
        EXPECT_FALSE(result.settings) << c.file;
        EXPECT_NE(result.error.find(c.errorMentions), std::string::npos) << result.error;
    }
}

// Errors are printed; one about a malformed token must not quote it.
TEST(Settings, TheNgrokTokenNeverAppearsInAnError)
{
    const std::string secret = "2abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTU";
    const std::string files[] = {
        R"({"backendURL": "https://a.example.com", "ngrokAuthtoken": [")" + secret + R"("]})",
        R"({"backendURL": "https://a.example.com", "ngrokAuthtoken": {"token": ")" + secret + R"("}})",
    };
    for (const std::string& file : files) {
        auto result = parseSettings(file, {});
        ASSERT_FALSE(result.settings);
        EXPECT_NE(result.error.find("\"ngrokAuthtoken\""), std::string::npos) << result.error;
        EXPECT_EQ(result.error.find(secret), std::string::npos) << result.error;
    }
}

TEST(Settings, SecretVariablesLeaveTheProcessEnvironment)
{
    setenv("KESTROVA_NGROK_AUTHTOKEN", "secret", 1);
    setenv("KESTROVA_BACKEND_URL", "https://a.example.com", 1);
    forgetSecretVariables();
    EXPECT_EQ(std::getenv("KESTROVA_NGROK_AUTHTOKEN"), nullptr);
    EXPECT_STREQ(std::getenv("KESTROVA_BACKEND_URL"), "https://a.example.com");
    unsetenv("KESTROVA_BACKEND_URL");
}

TEST(Settings, FilePathIsTheVariableElseInTheUsersSettingsFolder)
{
#ifdef _WIN32
    const Environment roaming{{"APPDATA", R"(C:\Users\u\AppData\Roaming)"}, {"HOME", "/home/u"}};
    EXPECT_EQ(settingsFilePath(roaming), R"(C:\Users\u\AppData\Roaming\Kestrova\settings.json)");
#else
    EXPECT_EQ(settingsFilePath({{"HOME", "/home/u"}}), "/home/u/.config/kestrova/settings.json");
    EXPECT_EQ(settingsFilePath({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}}), "/cfg/kestrova/settings.json");
#endif
    EXPECT_EQ(settingsFilePath({{"KESTROVA_SETTINGS_FILE", "/x.json"}, {"HOME", "/home/u"}}), "/x.json");
}

} // namespace
} // namespace kestrova
