// What the window gets from the settings and the agent: the page settings without the secret,
// the agent's four page operations, and the window switches.
#include "app/shell_wiring.hpp"

#include "tests/support/scripted_http_server.hpp"

#include "platform/autostart.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace kestrova {
namespace {

const std::string secret = "2abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTU";

Settings loaded(const std::string& file, Environment env = {})
{
    auto result = parseSettings(file, env);
    EXPECT_TRUE(result) << result.error().message;
    return result.valueOr(Settings{});
}

TEST(ShellWiring, PageSettingsCarryWhatThePageNeedsAndNeverTheNgrokToken)
{
    const auto settings = loaded(R"({"backendURL": "https://a.example.com", "paymentKey": "rzp_test_x",
        "firebaseConfig": {"apiKey": "k"}, "authEmulatorURL": "http://127.0.0.1:9099"})",
        {{"KESTROVA_NGROK_AUTHTOKEN", secret}});
    ASSERT_EQ(settings.ngrokToken, secret);
    const auto page = pageSettings(settings);
    EXPECT_EQ(page,
        nlohmann::json({{"backendURL", "https://a.example.com"}, {"firebaseConfig", {{"apiKey", "k"}}},
            {"paymentKey", "rzp_test_x"}, {"checkoutScriptURL", "https://checkout.razorpay.com/v1/checkout.js"},
            {"authEmulatorURL", "http://127.0.0.1:9099"}, {"marketplaceName", ""}, {"minimumTopUp", 50}}));
    EXPECT_EQ(page.dump().find(secret), std::string::npos);
}

TEST(ShellWiring, ThePageReachesExactlyTheAgentsOperationsAndTheSignInEntry)
{
    test::ScriptedHttpServer backend;
    App app(backend.baseURL(), secret);
    const auto options = shellOptions(loaded(R"({"backendURL": "https://a.example.com"})"), app, {});
    EXPECT_EQ(options.bridge.names(),
        (std::vector<std::string>{"CheckHostState", "HostActivity", "IsPaused", "IsRented", "PauseForOwner",
            "SetPauseForOwner", "SetStartsWithComputer", "StartHosting", "StartsWithComputer", "StopHosting"}));

    // The activity reaches the page as a list of events, not as text to parse.
    app.recordActivity(ActivityKind::tunnel, "Tunnel opened at https://a.example");
    auto activity = options.bridge.prepare({{"op", "HostActivity"}, {"args", nlohmann::json::array()}});
    ASSERT_TRUE(activity) << activity.error().message;
    const auto events = activity.value()().valueOr(nlohmann::json());
    ASSERT_TRUE(events.is_array()) << events;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("kind"), "tunnel");
    EXPECT_EQ(events[0].at("text"), "Tunnel opened at https://a.example");

    auto isRented = options.bridge.prepare({{"op", "IsRented"}, {"args", nlohmann::json::array()}});
    ASSERT_TRUE(isRented) << isRented.error().message;
    EXPECT_EQ(isRented.value()().valueOr(nlohmann::json()), false);
    EXPECT_FALSE(options.bridge.prepare({{"op", "StartHosting"}, {"args", {"host-1"}}}));
    EXPECT_FALSE(options.bridge.prepare({{"op", "StartHosting"}, {"args", {"host-1", 50}}}));
    EXPECT_TRUE(backend.requests().empty()) << "no operation ran that should talk to the backend";
}

nlohmann::json callBridge(const shell::Bridge& bridge, const std::string& op, nlohmann::json args = nlohmann::json::array())
{
    auto call = bridge.prepare({{"op", op}, {"args", std::move(args)}});
    EXPECT_TRUE(call) << op << ": " << call.error().message;
    if (!call)
        return nullptr;
    auto result = call.value()();
    EXPECT_TRUE(result) << op << ": " << result.error().message;
    return result.valueOr(nlohmann::json());
}

TEST(ShellWiring, ThePageSwitchesTheOwnerPause)
{
    test::ScriptedHttpServer backend;
    App app(backend.baseURL(), secret, AgentOptions{.pauseForOwner = true});
    const auto options = shellOptions(loaded(R"({"backendURL": "https://a.example.com"})"), app, {});
    EXPECT_EQ(callBridge(options.bridge, "PauseForOwner"), true);
    EXPECT_EQ(callBridge(options.bridge, "SetPauseForOwner", {false}), false);
    EXPECT_FALSE(app.PauseForOwner());
    EXPECT_EQ(callBridge(options.bridge, "PauseForOwner"), false);
    EXPECT_EQ(callBridge(options.bridge, "IsPaused"), false);
    EXPECT_FALSE(options.bridge.prepare({{"op", "SetPauseForOwner"}, {"args", {"no"}}}));
}

#ifndef _WIN32
TEST(ShellWiring, ThePageSwitchesTheSignInEntryOfThisProgram)
{
    const auto folder = std::filesystem::temp_directory_path() / ("kestrova-wiring-" + std::to_string(::getpid()));
    test::ScriptedHttpServer backend;
    App app(backend.baseURL(), secret);
    const Environment env{{"XDG_CONFIG_HOME", (folder / "config").string()}};
    const auto options = shellOptions(loaded(R"({"backendURL": "https://a.example.com"})"), app, env);
    const auto entry = folder / "config" / "autostart" / "kestrova.desktop";

    // Settings from the environment (a secret among them) would not reach a program the entry
    // starts: the switch says so and writes nothing.
    Environment started = env;
    started["KESTROVA_NGROK_AUTHTOKEN"] = secret;
    started["KESTROVA_BACKEND_URL"] = "https://a.example.com";
    const auto refused = callBridge(
        shellOptions(loaded(R"({"backendURL": "https://a.example.com"})"), app, started).bridge, "SetStartsWithComputer", {true});
    ASSERT_TRUE(refused.is_string());
    EXPECT_NE(refused.get<std::string>().find("unavailable"), std::string::npos) << refused;
    EXPECT_NE(refused.get<std::string>().find("KESTROVA_BACKEND_URL"), std::string::npos) << refused;
    EXPECT_EQ(refused.get<std::string>().find(secret), std::string::npos) << "names, never values";
    EXPECT_FALSE(std::filesystem::exists(entry));

    EXPECT_EQ(callBridge(options.bridge, "StartsWithComputer"), false);
    EXPECT_EQ(callBridge(options.bridge, "SetStartsWithComputer", {true}), "");
    EXPECT_EQ(callBridge(options.bridge, "StartsWithComputer"), true);
    std::ifstream in(entry);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("\nExec=" + platform::runningProgramPath() + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_EQ(callBridge(options.bridge, "SetStartsWithComputer", {false}), "");
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(callBridge(options.bridge, "StartsWithComputer"), false);

    // A folder that cannot be made: the page gets the reason, and the entry stays off.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "config") << "a file where the folder should be";
    const auto failed = callBridge(options.bridge, "SetStartsWithComputer", {true});
    ASSERT_TRUE(failed.is_string());
    EXPECT_NE(failed.get<std::string>().find((folder / "config" / "autostart").string()), std::string::npos) << failed;
    EXPECT_EQ(callBridge(options.bridge, "StartsWithComputer"), false);
    std::filesystem::remove_all(folder);
}
#endif

TEST(ShellWiring, ThePagePolicyLetsInThePageTheCheckoutAndTheServicesItTalksToAndNothingInline)
{
    struct Case {
        const char* name;
        std::string file;
        std::string policy;
    };
    const Case cases[] = {
        {"the identity service and the provider's checkout", R"({"backendURL": "https://a.example.com"})",
            "default-src 'none'; script-src 'self' https://checkout.razorpay.com; style-src 'self'; font-src 'self'; "
            "img-src 'self' data:; connect-src 'self' https://a.example.com https://identitytoolkit.googleapis.com "
            "https://securetoken.googleapis.com; frame-src https://checkout.razorpay.com; base-uri 'none'; "
            "form-action 'none'; object-src 'none'"},
        {"the emulator, and the checkout served by the backend",
            R"({"backendURL": "http://127.0.0.1:8787", "authEmulatorURL": "http://127.0.0.1:9099",
                "checkoutScriptURL": "http://127.0.0.1:8787/dev/checkout.js"})",
            "default-src 'none'; script-src 'self' http://127.0.0.1:8787; style-src 'self'; font-src 'self'; "
            "img-src 'self' data:; connect-src 'self' http://127.0.0.1:8787 http://127.0.0.1:9099; "
            "frame-src http://127.0.0.1:8787; base-uri 'none'; form-action 'none'; object-src 'none'"},
        {"the checkout on an origin of its own, with a port",
            R"({"backendURL": "https://a.example.com", "authEmulatorURL": "http://localhost:9099",
                "checkoutScriptURL": "https://pay.example.net:8443/v1/checkout.js?build=2"})",
            "default-src 'none'; script-src 'self' https://pay.example.net:8443; style-src 'self'; font-src 'self'; "
            "img-src 'self' data:; connect-src 'self' https://a.example.com http://localhost:9099; "
            "frame-src https://pay.example.net:8443; base-uri 'none'; form-action 'none'; object-src 'none'"},
    };
    test::ScriptedHttpServer backend;
    App app(backend.baseURL(), secret);
    for (const Case& c : cases)
        EXPECT_EQ(shellOptions(loaded(c.file), app, {}).contentSecurityPolicy, c.policy) << c.name;
}

TEST(ShellWiring, WindowSwitchesFollowTheSettings)
{
    struct Case {
        std::string acceleration;
        shell::Acceleration expected;
    };
    const Case cases[] = {
        {"auto", shell::Acceleration::automatic},
        {"on", shell::Acceleration::on},
        {"off", shell::Acceleration::off},
    };
    test::ScriptedHttpServer backend;
    App app(backend.baseURL(), secret);
    for (const Case& c : cases) {
        const auto settings = loaded(R"({"backendURL": "https://a.example.com", "dataDir": "/data/one"})",
            {{"KESTROVA_HARDWARE_ACCELERATION", c.acceleration}});
        const auto options = shellOptions(settings, app, {});
        EXPECT_EQ(options.acceleration, c.expected) << c.acceleration;
        EXPECT_EQ(options.dataDir, "/data/one");
        EXPECT_FALSE(options.automation);
    }
    const auto settings = loaded(R"({"backendURL": "https://a.example.com"})");
    EXPECT_TRUE(shellOptions(settings, app, {{"KESTROVA_AUTOMATION", "1"}}).automation);
    EXPECT_FALSE(shellOptions(settings, app, {{"KESTROVA_AUTOMATION", "0"}}).automation);
}

} // namespace
} // namespace kestrova
