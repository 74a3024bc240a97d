#pragma once
// The marketplace's description of itself for programs: its name, the identity project's public
// web configuration, the payment key id and checkout script, the minimum top-up and the workspace
// tunnel. Built once from the settings; secret settings never reach it.

#include "server/config.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::server {

// A checkout script served by this server itself is given as its path: the reply names it at the
// address the request came to.
nlohmann::ordered_json describeMarketplace(const Config& config);

} // namespace kestrova::server
