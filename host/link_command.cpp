#include "agent/clock.hpp"
#include "agent/gpu/gpu_probe.hpp"
#include "app/address_checks.hpp"
#include "backend/marketplace_client.hpp"
#include "contract/members.hpp"
#include "host/command_settings.hpp"
#include "host/host_state.hpp"

#include <unistd.h>

#include <iostream>

namespace kestrova::host {
namespace {

std::string hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "server";
    return name;
}

// A marketplace that slows the polls down asks for this much more each time (RFC 8628).
constexpr std::chrono::seconds slowDownStep{5};

} // namespace

int linkCommand(const CommandOptions& options, const platform::Environment& env, std::stop_token stop)
{
    auto read = readCommandSettings(options, env);
    if (!read)
        return 2;
    const std::string marketplace = options.marketplace.empty() ? read->settings.marketplace : options.marketplace;
    if (marketplace.empty()) {
        std::cerr << "link needs --marketplace URL (or marketplace in the configuration file)\n";
        return 2;
    }
    if (auto fine = checkServerURL(marketplace); !fine) {
        std::cerr << "--marketplace: " << fine.error().message << "\n";
        return 2;
    }
    // Before asking for a code: a key that cannot be kept would be lost.
    if (auto ready = prepareStateFolder(read->state); !ready) {
        std::cerr << ready.error().message << "\n";
        return 1;
    }
    const std::string name = read->settings.name.empty() ? hostName() : read->settings.name;
    const backend::MarketplaceClient client(marketplace, backend::defaultIdleLimit, read->settings.backendCAFile);
    auto start = client.startLink(name, probeGPU().name, stop);
    if (!start) {
        std::cerr << "Could not ask " << marketplace << " for a link: " << start.error().message << "\n";
        return 1;
    }
    std::cout << "To link this server to your account, open Kestrova signed in, choose \"Link a server\" in the "
                 "host panel and enter the code\n\n    "
              << start->userCode << "\n\nwithin " << start->expiresIn.count() / 60 << " minutes. Waiting...\n"
              << std::flush;

    const SteadyClock clock;
    auto interval = start->interval;
    while (clock.waitFor(interval, stop)) {
        auto poll = client.pollLink(start->deviceCode, stop);
        if (!poll) {
            if (poll.error().kind == ErrorKind::unavailable)
                continue; // the marketplace may be back by the next poll
            std::cerr << "The link was refused: " << poll.error().message << "\n";
            return 1;
        }
        namespace status = contract::linkStatus;
        if (poll->status == status::slowDown) {
            interval += slowDownStep;
        } else if (poll->status == status::expired) {
            std::cerr << "The code expired before it was confirmed; run kestrova-host link again.\n";
            return 1;
        } else if (poll->status == status::linked) {
            if (auto saved = saveLink(read->state, {marketplace, poll->hostKey, poll->ownerID, name}); !saved) {
                std::cerr << "The link could not be kept: " << saved.error().message << "\n";
                return 1;
            }
            std::cout << "Linked to " << poll->ownerID << "\n";
            return 0;
        }
    }
    std::cerr << "Stopped before the code was confirmed.\n";
    return 1;
}

} // namespace kestrova::host
