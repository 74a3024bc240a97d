#pragma once
// Every MarketplaceClient call in one table, each reduced to whether it was taken, for the
// properties every request must have alike (trust, limits, stop, secrecy).

#include "backend/marketplace_client.hpp"
#include "tests/support/scripted_http_server.hpp"

#include <functional>
#include <stop_token>
#include <vector>

namespace kestrova::backend::test {

struct ClientOperation {
    const char* name;
    std::function<Result<>(const MarketplaceClient& client, const MachineCredentials& machine, std::stop_token stop)>
        call;
};

const std::vector<ClientOperation>& clientOperations();

// A reply that every operation takes.
kestrova::test::ScriptedReply takenByEveryOperation();

} // namespace kestrova::backend::test
