#pragma once
// What the marketplace says about itself (its client configuration), read from its reply and
// laid over the settings the user did not give.

#include "app/settings.hpp"
#include "platform/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

struct MarketplaceDescription {
    std::string name;
    nlohmann::json identityWebConfig = nlohmann::json::object();
    std::string identityEmulatorURL; // empty: the real identity service
    std::string paymentKeyID;
    std::string checkoutScriptURL;
    std::int64_t minimumTopUp = 0; // rupees
    TunnelKind tunnel = TunnelKind::ngrok;
};

// Larger replies are refused: no description comes near it.
inline constexpr std::size_t maxDescriptionSize = 64 * 1024;

// Fails with one sentence for a reply that is not JSON, lacks a member, has one of the wrong
// type, names a checkout script or emulator the page could not use, or is too large.
Result<MarketplaceDescription> readMarketplaceDescription(std::string_view text);

// Fills the settings the file and the environment left unset; those given stay.
void applyDescription(const MarketplaceDescription& description, Settings& settings);

} // namespace kestrova
