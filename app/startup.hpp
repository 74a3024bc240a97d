#pragma once
// Everything the window needs before it opens: the settings, the marketplace's description laid
// over them, or why the program cannot start yet, in one sentence the window shows (and the
// terminal prints). Nothing here exits.

#include "app/marketplace_description.hpp"
#include "app/settings.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// The marketplace's client configuration as it answered: the reply's body, or one sentence for
// people saying why there is none (no network, a certificate refused, not a marketplace).
using DescriptionFetch = std::function<Result<std::string>(const std::string& serverURL, const std::string& caFile)>;

DescriptionFetch fetchFromMarketplace(); // over the network

struct Startup {
    Settings settings; // as read; the defaults when the file could not be
    std::string settingsFile;
    std::string problem; // why the program cannot start: shown in the window, printed as "Error: …"
    std::string problemKey; // the settings file's key the problem is about, when one is
    bool needsAddress = false; // no marketplace address at all: the window asks for one
    std::string notice; // a word in the window beside a working start (an unreachable marketplace)

    bool ready() const { return problem.empty() && !needsAddress; }
};

// `builtInAddress` is the marketplace compiled in at packaging, used when no setting names one.
// The marketplace's last good description (kept in the instance's data folder) stands in while it
// cannot be reached.
Startup prepareStartup(const Environment& env, std::string_view builtInAddress, const DescriptionFetch& fetch);

// The address as the user typed it, made an origin; or the sentence saying what is wrong with it.
Result<std::string> marketplaceOrigin(std::string_view typed);

// Asks the marketplace at `origin` for its description and lays it over `settings` (whose
// serverURL becomes `origin`); the description is kept for a start when it cannot be reached.
Result<MarketplaceDescription> connectMarketplace(
    const std::string& origin, Settings& settings, const Environment& env, const DescriptionFetch& fetch);

} // namespace kestrova
