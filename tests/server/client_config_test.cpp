// GET /api/client-config: what programs learn from the marketplace, as the settings make it.
#include "server/client_config.hpp"
#include "server/config_table.hpp"
#include "server/handler.hpp"
#include "contract/api_paths.hpp"
#include "tests/server/store_factories.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova::server {
namespace {

using nlohmann::json;

Config configFrom(const std::vector<std::string>& args, const Environment& env = {})
{
    auto config = parseConfig(args, env);
    EXPECT_TRUE(config.ok()) << (config.ok() ? "" : config.error().message);
    return config.ok() ? config.value() : Config{};
}

class ClientConfigRoute : public ::testing::Test {
protected:
    std::shared_ptr<Store> store = test::storeFactories().front().make();
    MarketplaceRules rules{*store, [] { return Millis{0}; }};

    Response get(const Config& config, const std::string& host = "127.0.0.1:8787",
        http::verb method = http::verb::get, bool overTLS = false)
    {
        Context context{rules, {config.projectID, config.emulator}, config.allowedOrigins, config.paymentKeySecret,
            config.testCheckout, [] { return Millis{0}; }, config.listenAddress, config.publicNames};
        context.clientConfig = describeMarketplace(config);
        Request request{method, std::string(contract::paths::clientConfig), 11};
        request.set(http::field::host, host);
        request.prepare_payload();
        auto outcome = handleRequest(request, context, "", overTLS);
        EXPECT_TRUE(std::holds_alternative<Response>(outcome)) << "answered at once";
        return std::holds_alternative<Response>(outcome) ? std::get<Response>(std::move(outcome)) : Response();
    }
};

TEST_F(ClientConfigRoute, DescribesTheMarketplaceAndMayBeCached)
{
    const auto config = configFrom({"--display-name", "Market of Tests", "--payment-key-id", "rzp_test_abc",
        "--checkout-script-url", "https://pay.example/checkout.js", "--minimum-top-up", "75", "--workspace-tunnel",
        "local", "--identity-emulator-url", "http://127.0.0.1:9099", "--project-id", "proj-1"});
    const auto reply = get(config);
    ASSERT_EQ(reply.result(), http::status::ok);
    EXPECT_EQ(reply[http::field::cache_control], "public, max-age=300");
    EXPECT_EQ(reply[http::field::content_type], "application/json");
    const json body = json::parse(reply.body());
    EXPECT_EQ(body["name"], "Market of Tests");
    EXPECT_EQ(body["identity"]["web_config"]["projectId"], "proj-1");
    EXPECT_EQ(body["identity"]["web_config"]["authDomain"], "proj-1.firebaseapp.com");
    EXPECT_EQ(body["identity"]["emulator_url"], "http://127.0.0.1:9099");
    EXPECT_EQ(body["payment"]["key_id"], "rzp_test_abc");
    EXPECT_EQ(body["payment"]["checkout_script_url"], "https://pay.example/checkout.js");
    EXPECT_EQ(body["payment"]["minimum_top_up"], 75);
    EXPECT_EQ(body["tunnel"]["kind"], "local");
}

TEST_F(ClientConfigRoute, HostsAreToldTheGatewayWhenTheMarketplaceHasOne)
{
    const struct {
        std::vector<std::string> args;
        const char* kind;
    } cases[] = {
        {{}, "ngrok"},
        {{"--gateway", "https://gw1.example.com"}, "marketplace"},
        {{"--gateway", "https://gw1.example.com", "--workspace-tunnel", "local"}, "local"},
        {{"--workspace-tunnel", "marketplace"}, "marketplace"},
    };
    for (const auto& c : cases) {
        const json body = json::parse(get(configFrom(c.args)).body());
        EXPECT_EQ(body["tunnel"]["kind"], c.kind) << ::testing::PrintToString(c.args);
    }
}

TEST_F(ClientConfigRoute, OtherRepliesStayUncached)
{
    const auto config = configFrom({});
    EXPECT_EQ(get(config, "127.0.0.1:8787", http::verb::post).result(), http::status::method_not_allowed);
    EXPECT_EQ(get(config, "127.0.0.1:8787", http::verb::post)[http::field::cache_control], "no-store");
    // A rebinding page gets nothing, and nothing a cache may keep.
    const auto foreign = get(config, "attacker.example");
    EXPECT_EQ(foreign.result(), http::status::misdirected_request);
    EXPECT_EQ(foreign[http::field::cache_control], "no-store");
}

TEST_F(ClientConfigRoute, TestCheckoutIsNamedAtTheAddressTheProgramUsed)
{
    const auto own = json::parse(get(configFrom({"--test-checkout"}), "localhost:4242").body());
    EXPECT_EQ(own["payment"]["checkout_script_url"], "http://localhost:4242/dev/checkout.js");
    const auto proxied = json::parse(
        get(configFrom({"--test-checkout", "--public-name", "market.example"}), "market.example", http::verb::get, true)
            .body());
    EXPECT_EQ(proxied["payment"]["checkout_script_url"], "https://market.example/dev/checkout.js");
    const auto provider = json::parse(get(configFrom({})).body());
    EXPECT_EQ(provider["payment"]["checkout_script_url"], "https://checkout.razorpay.com/v1/checkout.js");
}

TEST_F(ClientConfigRoute, IdentityFollowsTheMode)
{
    const std::string webConfig = R"({"apiKey":"AIza-public","projectId":"live-1","appId":"1:2:web:3"})";
    const auto live = json::parse(get(configFrom({"--no-emulator", "--payment-key-secret", "s3cr3t",
                                          "--identity-web-config", webConfig, "--identity-emulator-url",
                                          "http://127.0.0.1:9099"}))
                                      .body());
    EXPECT_EQ(live["identity"]["web_config"], json::parse(webConfig));
    EXPECT_FALSE(live["identity"].contains("emulator_url")) << "signed identities are never the emulator's";
    const auto unset = configFrom({"--no-emulator", "--payment-key-secret", "s3cr3t"});
    EXPECT_EQ(json::parse(get(unset).body())["identity"]["web_config"], json::object());
    EXPECT_FALSE(unset.notices.empty()) << "the operator is told programs cannot sign in";
}

// Each setting the table marks secret is given a value of its own; none may show in the reply.
TEST_F(ClientConfigRoute, NoSecretSettingIsInTheReply)
{
    std::vector<std::string> args{"--no-emulator", "--identity-web-config", R"({"apiKey":"public-key"})"};
    std::vector<std::string> secrets;
    for (const auto& setting : configTable()) {
        if (!setting.secret)
            continue;
        const std::string value = setting.flag == "--db" ? "postgresql://user:pw-db-9f2@127.0.0.1:1/db"
                                                         : "secret-value-" + std::to_string(secrets.size()) + "-x7q";
        args.push_back(std::string(setting.flag));
        args.push_back(value);
        secrets.push_back(setting.flag == "--db" ? "pw-db-9f2" : value);
    }
    ASSERT_GE(secrets.size(), 4U) << "the payment and webhook secrets, the payouts account and the database address";
    const auto reply = get(configFrom(args));
    ASSERT_EQ(reply.result(), http::status::ok);
    for (const auto& secret : secrets)
        EXPECT_EQ(reply.body().find(secret), std::string::npos) << secret;
    // The development secret of emulator mode is no more public than a given one.
    const auto development = get(configFrom({}));
    EXPECT_EQ(development.body().find(configFrom({}).paymentKeySecret), std::string::npos);
}

TEST(ClientConfigSettings, RefusesValuesProgramsCouldNotUse)
{
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    const Case cases[] = {
        {{"--identity-web-config", "[1,2]"}, "--identity-web-config must be a JSON object"},
        {{"--identity-web-config", "{not json"}, "--identity-web-config must be a JSON object"},
        {{"--checkout-script-url", "ftp://pay.example/c.js"}, "--checkout-script-url must be an http or https address"},
        {{"--identity-emulator-url", "127.0.0.1:9099"}, "--identity-emulator-url must be an http or https address"},
        {{"--minimum-top-up", "0"}, "--minimum-top-up must be whole rupees, from 1 to 10000000"},
        {{"--minimum-top-up", "12.5"}, "--minimum-top-up must be whole rupees, from 1 to 10000000"},
        {{"--workspace-tunnel", "carrier-pigeon"}, "--workspace-tunnel must be marketplace, ngrok or local"},
    };
    for (const auto& c : cases) {
        const auto config = parseConfig(c.args, {});
        ASSERT_FALSE(config.ok()) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(config.error().message, c.problem);
    }
}

} // namespace
} // namespace kestrova::server
