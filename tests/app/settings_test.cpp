#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <set>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <unistd.h>
#endif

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
        const auto checked = checkServerURL(c.url);
        EXPECT_EQ(checked.ok(), c.accepted) << c.url << ": " << (checked ? "" : checked.error().message);
    }
}

TEST(Settings, EnvironmentOverridesFileKeyByKey)
{
    const std::string file = R"(
        // comments are allowed
        { "backendURL": "https://file.example.com", "imageNamespace": "fromfile", "tunnel": "local",
          "workspaceRunner": "docker", "hardwareAcceleration": "on", "firebaseConfig": {"apiKey": "file"} })";
    auto result = parseSettings(file,
        {{"KESTROVA_BACKEND_URL", "http://127.0.0.1:9"}, {"KESTROVA_HARDWARE_ACCELERATION", "off"},
            {"KESTROVA_WORKSPACE_RUNNER", "local"}, {"KESTROVA_FIREBASE_CONFIG", R"({"apiKey": "env"})"},
            {"KESTROVA_PAYMENT_KEY", ""}});
    ASSERT_TRUE(result) << result.error().message;
    const Settings& s = result.value();
    EXPECT_EQ(s.serverURL, "http://127.0.0.1:9");
    EXPECT_EQ(s.imageNamespace, "fromfile");
    EXPECT_EQ(s.tunnel, TunnelKind::local);
    EXPECT_EQ(s.workspaceRunner, WorkspaceRunnerKind::local);
    EXPECT_EQ(s.hardwareAcceleration, HardwareAcceleration::off);
    EXPECT_EQ(s.firebaseConfig, nlohmann::json({{"apiKey", "env"}}));
    EXPECT_EQ(s.paymentKey, "");
    EXPECT_EQ(s.relayTarget, "http://localhost:8888");
    EXPECT_TRUE(s.pauseForOwner) << "on unless turned off";
}

TEST(Settings, PauseForOwnerIsASwitch)
{
    const Environment valid{{"KESTROVA_BACKEND_URL", "https://a.example.com"}};
    const struct {
        const char* file;
        const char* variable; // null: unset
        bool on;
    } accepted[] = {
        {"{}", nullptr, true},
        {R"({"pauseForOwner": false})", nullptr, false},
        {R"({"pauseForOwner": true})", "0", false},
        {R"({"pauseForOwner": false})", "1", true},
    };
    for (const auto& c : accepted) {
        Environment env = valid;
        if (c.variable)
            env["KESTROVA_PAUSE_FOR_OWNER"] = c.variable;
        const auto result = parseSettings(c.file, env);
        ASSERT_TRUE(result) << c.file << ": " << result.error().message;
        EXPECT_EQ(result->pauseForOwner, c.on) << c.file;
    }
    const struct {
        const char* file;
        const char* variable;
        const char* error;
    } refused[] = {
        {R"({"pauseForOwner": "yes"})", nullptr, R"(setting "pauseForOwner" must be true or false)"},
        {R"({"pauseForOwner": 1})", nullptr, R"(setting "pauseForOwner" must be true or false)"},
        {"{}", "true", "KESTROVA_PAUSE_FOR_OWNER must be 1 or 0"},
        {"{}", "", "KESTROVA_PAUSE_FOR_OWNER must be 1 or 0"},
    };
    for (const auto& c : refused) {
        Environment env = valid;
        if (c.variable)
            env["KESTROVA_PAUSE_FOR_OWNER"] = c.variable;
        const auto result = parseSettings(c.file, env);
        EXPECT_FALSE(result) << c.file;
        EXPECT_EQ(result.error().message, c.error);
    }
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
        {"[1,2]", {}, "not a JSON object"},
        {"{oops", {}, "not a JSON object"},
        {R"({"backendURL": 5})", {}, "\"backendURL\" must be a text"},
        {R"({"tunnel": ["local"]})", valid, "\"tunnel\" must be a text"},
        {R"({"firebaseConfig": "{}"})", valid, "\"firebaseConfig\" must be an object"},
        {"", {{"KESTROVA_BACKEND_URL", "http://api.example.com"}}, "loopback"},
        {"", with("KESTROVA_TUNNEL", "carrier-pigeon"), R"("tunnel" must be "marketplace", "ngrok" or "local", not "carrier-pigeon")"},
        {"", with("KESTROVA_HARDWARE_ACCELERATION", "sometimes"), R"("auto", "on" or "off")"},
        {"", with("KESTROVA_WORKSPACE_RUNNER", "podman"), R"("workspaceRunner" must be "docker" or "local")"},
        {"", with("KESTROVA_FIREBASE_CONFIG", "{oops"), "KESTROVA_FIREBASE_CONFIG must hold a JSON object"},
        {"", with("KESTROVA_FIREBASE_CONFIG", "[]"), "KESTROVA_FIREBASE_CONFIG must hold a JSON object"},
    };
    for (const Case& c : cases) {
        auto result = parseSettings(c.file, c.env);
        EXPECT_FALSE(result) << c.file;
        EXPECT_NE(result.error().message.find(c.errorMentions), std::string::npos) << result.error().message;
    }
}

// No address is no error: the window asks for one. What the file and the environment gave is
// known, so that the marketplace's own word does not replace it.
TEST(Settings, NoMarketplaceAddressLoadsAndGivenKeysAreKnown)
{
    auto none = parseSettings("", {});
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(none.value().serverURL, "");
    EXPECT_TRUE(none.value().givenKeys.empty());
    // A variable set to "" still overrides the file.
    auto cleared = parseSettings(R"({"backendURL": "https://a.example.com", "paymentKey": "rzp_x"})",
        {{"KESTROVA_BACKEND_URL", ""}, {"KESTROVA_TUNNEL", "local"}});
    ASSERT_TRUE(cleared) << cleared.error().message;
    EXPECT_EQ(cleared.value().serverURL, "");
    EXPECT_EQ(cleared.value().givenKeys, (std::set<std::string, std::less<>>{"backendURL", "paymentKey", "tunnel"}));
}

// Each address setting is checked as it is read: the whole line printed at start.
TEST(Settings, RefusesEachBadAddressNamingTheSettingAndItsVariable)
{
    struct Case {
        const char* variable;
        const char* value;
        const char* error;
    };
    const Case cases[] = {
        {"KESTROVA_BACKEND_URL", "http://api.example.com",
            "backend URL \"http://api.example.com\" uses plain http, which is accepted only for a loopback host; "
            "use https (backendURL or KESTROVA_BACKEND_URL)"},
        {"KESTROVA_BACKEND_URL", "https://api.example.com/v1",
            "backend URL \"https://api.example.com/v1\" must be a bare origin (scheme, host, optional port) without a "
            "trailing slash (backendURL or KESTROVA_BACKEND_URL)"},
        {"KESTROVA_CHECKOUT_SCRIPT_URL", "http://checkout.example.com/v1/checkout.js",
            "checkout script address \"http://checkout.example.com/v1/checkout.js\" uses plain http, which is "
            "accepted only for a loopback host; use https (checkoutScriptURL or KESTROVA_CHECKOUT_SCRIPT_URL)"},
        {"KESTROVA_CHECKOUT_SCRIPT_URL", "ftp://checkout.example.com/c.js",
            "checkout script address \"ftp://checkout.example.com/c.js\" must use https (checkoutScriptURL or "
            "KESTROVA_CHECKOUT_SCRIPT_URL)"},
        {"KESTROVA_CHECKOUT_SCRIPT_URL", "checkout.js",
            "checkout script address \"checkout.js\" is not a URL; expected one such as "
            "https://checkout.example.com/v1/checkout.js (checkoutScriptURL or KESTROVA_CHECKOUT_SCRIPT_URL)"},
        {"KESTROVA_CHECKOUT_SCRIPT_URL", "https://u:p@checkout.example.com/c.js",
            "checkout script address \"https://u:p@checkout.example.com/c.js\" must not carry a user name or password "
            "(checkoutScriptURL or KESTROVA_CHECKOUT_SCRIPT_URL)"},
        {"KESTROVA_CHECKOUT_SCRIPT_URL", "",
            "the checkout script address is not set (checkoutScriptURL or KESTROVA_CHECKOUT_SCRIPT_URL)"},
        {"KESTROVA_RELAY_TARGET", "https://localhost:8888",
            "relay target \"https://localhost:8888\" must be an http origin such as http://localhost:8888 "
            "(relayTarget or KESTROVA_RELAY_TARGET)"},
        {"KESTROVA_RELAY_TARGET", "http://localhost:8888/lab",
            "relay target \"http://localhost:8888/lab\" must be an http origin such as http://localhost:8888 "
            "(relayTarget or KESTROVA_RELAY_TARGET)"},
        {"KESTROVA_LOCAL_TUNNEL_ADDRESS", "127.0.0.1",
            "listen address \"127.0.0.1\" must be ip:port, such as 127.0.0.1:0 (localTunnelAddress or "
            "KESTROVA_LOCAL_TUNNEL_ADDRESS)"},
        {"KESTROVA_LOCAL_TUNNEL_ADDRESS", "localhost:0",
            "listen address \"localhost:0\" must name an IP address (\"[...]\" for IPv6), not a host name "
            "(localTunnelAddress or KESTROVA_LOCAL_TUNNEL_ADDRESS)"},
        {"KESTROVA_LOCAL_TUNNEL_ADDRESS", "127.0.0.1:65536",
            "listen address \"127.0.0.1:65536\" must end in a port number from 0 to 65535 (localTunnelAddress or "
            "KESTROVA_LOCAL_TUNNEL_ADDRESS)"},
    };
    for (const Case& c : cases) {
        Environment env{{"KESTROVA_BACKEND_URL", "https://a.example.com"}};
        env[c.variable] = c.value;
        const auto result = parseSettings({}, env);
        EXPECT_FALSE(result) << c.variable << "=" << c.value;
        EXPECT_EQ(result.error().message, c.error);
    }
}

TEST(Settings, TheBackendsAuthorityFileIsOneThatCanBeRead)
{
    Environment env{{"KESTROVA_BACKEND_URL", "https://a.example.com"}};
    EXPECT_EQ(parseSettings({}, env)->backendCAFile, "") << "the system's authorities by default";
    env["KESTROVA_BACKEND_CA_FILE"] = "/nonexistent/ca.pem";
    const auto refused = parseSettings({}, env);
    EXPECT_FALSE(refused);
#ifdef _WIN32
    EXPECT_EQ(refused.error().message,
        "a certificate authority file is not used on Windows: add the authority to the system's certificate store "
        "instead (backendCAFile or KESTROVA_BACKEND_CA_FILE)");
#else
    EXPECT_EQ(refused.error().message,
        "certificate authority file \"/nonexistent/ca.pem\" cannot be read (backendCAFile or "
        "KESTROVA_BACKEND_CA_FILE)");
    const auto file = std::filesystem::temp_directory_path() / ("ca-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(file) << "-----BEGIN CERTIFICATE-----\n";
    env["KESTROVA_BACKEND_CA_FILE"] = file.string();
    const auto accepted = parseSettings({}, env);
    std::filesystem::remove(file);
    ASSERT_TRUE(accepted) << accepted.error().message;
    EXPECT_EQ(accepted->backendCAFile, file.string());
#endif
}

TEST(Settings, AcceptsLoopbackAndHttpsAddresses)
{
    const Environment env{{"KESTROVA_BACKEND_URL", "http://127.0.0.1:8787"},
        {"KESTROVA_CHECKOUT_SCRIPT_URL", "http://localhost:8787/checkout.js"},
        {"KESTROVA_RELAY_TARGET", "http://[::1]:8888"}, {"KESTROVA_LOCAL_TUNNEL_ADDRESS", "[::1]:0"}};
    const auto result = parseSettings({}, env);
    EXPECT_TRUE(result) << result.error().message;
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
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find("\"ngrokAuthtoken\""), std::string::npos) << result.error().message;
        EXPECT_EQ(result.error().message.find(secret), std::string::npos) << result.error().message;
    }
}

TEST(Settings, SecretVariablesLeaveTheProcessEnvironment)
{
    platform::setProcessVariable("KESTROVA_NGROK_AUTHTOKEN", "secret");
    platform::setProcessVariable("KESTROVA_BACKEND_URL", "https://a.example.com");
    forgetSecretVariables();
    EXPECT_EQ(std::getenv("KESTROVA_NGROK_AUTHTOKEN"), nullptr);
    EXPECT_FALSE(platform::processEnvironment().contains("KESTROVA_NGROK_AUTHTOKEN")) << "children would inherit it";
    EXPECT_STREQ(std::getenv("KESTROVA_BACKEND_URL"), "https://a.example.com");
    platform::setProcessVariable("KESTROVA_BACKEND_URL", std::nullopt);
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
