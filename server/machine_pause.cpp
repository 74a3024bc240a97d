#include "server/marketplace_rules.hpp"

namespace kestrova::server {

Result<> MarketplaceRules::pauseMachine(const std::string& machineID, bool paused)
{
    const Millis now = clock_();
    return settledWrite("pause", now, [&](StoreTransaction& data) -> Result<> {
        const auto machine = data.machine(machineID);
        if (!machine || !machine->listed)
            return Error{ErrorKind::notFound, "Machine not found"};
        data.setLastHeardAt(machineID, now);
        data.setMachinePaused(machineID, paused);
        return {};
    });
}

} // namespace kestrova::server
