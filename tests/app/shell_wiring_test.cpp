// What the window gets from the settings and the agent: the page settings without the secret,
// the agent's four page operations, and the window switches.
#include "app/shell_wiring.hpp"

#include "tests/support/scripted_http_server.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

const std::string secret = "2abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTU";

Settings loaded(const std::string& file, Environment env = {})
{
    auto result = parseSettings(file, env);
    EXPECT_TRUE(result.settings) << result.error;
    return result.settings.value_or(Settings{});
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
            {"authEmulatorURL", "http://127.0.0.1:9099"}}));
    EXPECT_EQ(page.dump().find(secret), std::string::npos);
}

TEST(ShellWiring, ThePageReachesExactlyTheAgentsFiveOperations)
{
    test::ScriptedHttpServer backend;
    App app(backend.baseURL(), secret);
    const auto options = shellOptions(loaded(R"({"backendURL": "https://a.example.com"})"), app, {});
    EXPECT_EQ(options.bridge.names(),
        (std::vector<std::string>{"CheckHostState", "HostActivity", "IsRented", "StartHosting", "StopHosting"}));

    // The activity reaches the page as a list of events, not as text to parse.
    app.recordActivity(ActivityKind::tunnel, "Tunnel opened at https://a.example");
    auto activity = options.bridge.prepare({{"op", "HostActivity"}, {"args", nlohmann::json::array()}});
    ASSERT_TRUE(activity.error.empty()) << activity.error;
    const auto events = activity.run().value;
    ASSERT_TRUE(events.is_array()) << events;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("kind"), "tunnel");
    EXPECT_EQ(events[0].at("text"), "Tunnel opened at https://a.example");

    auto isRented = options.bridge.prepare({{"op", "IsRented"}, {"args", nlohmann::json::array()}});
    ASSERT_TRUE(isRented.error.empty()) << isRented.error;
    EXPECT_EQ(isRented.run().value, false);
    EXPECT_FALSE(options.bridge.prepare({{"op", "StartHosting"}, {"args", {"host-1"}}}).error.empty());
    EXPECT_FALSE(options.bridge.prepare({{"op", "StartHosting"}, {"args", {"host-1", 50}}}).error.empty());
    EXPECT_TRUE(backend.requests().empty()) << "no operation ran that should talk to the backend";
}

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
