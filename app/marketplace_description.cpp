#include "app/marketplace_description.hpp"

#include "app/address_checks.hpp"
#include "contract/members.hpp"

namespace kestrova {
namespace {

namespace names = contract::clientConfig;
using Json = nlohmann::json;

constexpr const char* notAMarketplace = "The server at this address did not describe itself as a marketplace";

// The member `name` of `object` when it has the type `is` checks, else null.
const Json* member(const Json& object, const char* name, bool (Json::*is)() const)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(name);
    return it != object.end() && ((*it).*is)() ? &*it : nullptr;
}

Error lacking(const std::string& what) { return failure(std::string(notAMarketplace) + " (no " + what + ")."); }

} // namespace

Result<MarketplaceDescription> readMarketplaceDescription(std::string_view text)
{
    if (text.size() > maxDescriptionSize)
        return failure(std::string(notAMarketplace) + " (its reply is far too large).");
    const Json reply = Json::parse(text, nullptr, false);
    if (!reply.is_object())
        return failure(std::string(notAMarketplace) + " (its reply is not JSON).");
    MarketplaceDescription description;
    const Json* name = member(reply, names::name, &Json::is_string);
    const Json* identity = member(reply, names::identity, &Json::is_object);
    const Json* payment = member(reply, names::payment, &Json::is_object);
    const Json* tunnel = member(reply, names::tunnel, &Json::is_object);
    if (!name || name->get<std::string>().empty())
        return lacking("name");
    if (!identity || !member(*identity, names::webConfig, &Json::is_object))
        return lacking("identity configuration");
    if (!payment || !member(*payment, names::keyID, &Json::is_string)
        || !member(*payment, names::checkoutScriptURL, &Json::is_string)
        || !member(*payment, names::minimumTopUp, &Json::is_number_integer))
        return lacking("payment configuration");
    const Json* kind = tunnel ? member(*tunnel, names::tunnelKind, &Json::is_string) : nullptr;
    if (!kind || (*kind != "marketplace" && *kind != "ngrok" && *kind != "local"))
        return lacking("workspace tunnel");
    description.name = name->get<std::string>();
    description.identityWebConfig = identity->at(names::webConfig);
    if (!member(description.identityWebConfig, "apiKey", &Json::is_string))
        return lacking("identity key");
    if (const Json* emulator = member(*identity, names::emulatorURL, &Json::is_string)) {
        description.identityEmulatorURL = emulator->get<std::string>();
        if (!checkCheckoutScriptURL(description.identityEmulatorURL))
            return lacking("usable identity emulator address");
    }
    description.paymentKeyID = payment->at(names::keyID).get<std::string>();
    description.checkoutScriptURL = payment->at(names::checkoutScriptURL).get<std::string>();
    if (!checkCheckoutScriptURL(description.checkoutScriptURL))
        return lacking("usable checkout script address");
    description.minimumTopUp = payment->at(names::minimumTopUp).get<std::int64_t>();
    if (description.minimumTopUp < 1)
        return lacking("minimum top-up");
    description.tunnel = *kind == "local" ? TunnelKind::local
        : *kind == "ngrok"                 ? TunnelKind::ngrok
                                           : TunnelKind::marketplace;
    return description;
}

void applyDescription(const MarketplaceDescription& description, Settings& settings)
{
    const auto unset = [&](std::string_view key) { return !settings.givenKeys.contains(key); };
    if (unset("firebaseConfig"))
        settings.firebaseConfig = description.identityWebConfig;
    if (unset("authEmulatorURL"))
        settings.authEmulatorURL = description.identityEmulatorURL;
    if (unset("paymentKey"))
        settings.paymentKey = description.paymentKeyID;
    if (unset("checkoutScriptURL"))
        settings.checkoutScriptURL = description.checkoutScriptURL;
    if (unset("tunnel"))
        settings.tunnel = description.tunnel;
    settings.marketplaceName = description.name;
    settings.minimumTopUp = description.minimumTopUp;
}

} // namespace kestrova
