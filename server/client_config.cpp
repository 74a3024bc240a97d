#include "server/client_config.hpp"

#include "contract/members.hpp"

namespace kestrova::server {
namespace {

namespace names = contract::clientConfig;

constexpr const char* providerCheckout = "https://checkout.razorpay.com/v1/checkout.js";

// What the identity emulator accepts for a project; it checks no key.
nlohmann::ordered_json emulatorWebConfig(const std::string& projectID)
{
    return {{"apiKey", "demo-key"}, {"authDomain", projectID + ".firebaseapp.com"}, {"projectId", projectID},
        {"storageBucket", ""}, {"messagingSenderId", ""}, {"appId", "demo"}};
}

nlohmann::ordered_json identityOf(const Config& config)
{
    nlohmann::ordered_json identity;
    identity[names::webConfig] = config.identityWebConfig.empty()
        ? (config.emulator ? emulatorWebConfig(config.projectID) : nlohmann::ordered_json::object())
        : nlohmann::ordered_json::parse(config.identityWebConfig);
    if (config.emulator && !config.identityEmulatorURL.empty())
        identity[names::emulatorURL] = config.identityEmulatorURL;
    return identity;
}

std::string checkoutOf(const Config& config)
{
    if (!config.checkoutScriptURL.empty())
        return config.checkoutScriptURL;
    return config.testCheckout ? "/dev/checkout.js" : providerCheckout;
}

std::string tunnelKindOf(const Config& config)
{
    if (!config.workspaceTunnel.empty())
        return config.workspaceTunnel;
    return config.gateways.empty() ? "ngrok" : "marketplace";
}

} // namespace

nlohmann::ordered_json describeMarketplace(const Config& config)
{
    return {
        {names::name, config.displayName},
        {names::identity, identityOf(config)},
        {names::payment,
            {{names::keyID, config.paymentKeyID}, {names::checkoutScriptURL, checkoutOf(config)},
                {names::minimumTopUp, config.minimumTopUp}}},
        {names::tunnel, {{names::tunnelKind, tunnelKindOf(config)}}},
    };
}

} // namespace kestrova::server
