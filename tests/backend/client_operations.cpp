#include "tests/backend/client_operations.hpp"

namespace kestrova::backend::test {

namespace {
template<class T> Result<> taken(const Result<T>& result)
{
    if (!result)
        return result.error();
    return {};
}
} // namespace

const std::vector<ClientOperation>& clientOperations()
{
    using Client = MarketplaceClient;
    using Machine = MachineCredentials;
    static const std::vector<ClientOperation> operations{
        {"register",
            [](const Client& client, const Machine& machine, std::stop_token stop) {
                return taken(client.registerMachine(
                    {.hostID = "uid-" + machine.id, .gpuName = "RTX Test", .hourlyRate = "50"}, stop));
            }},
        {"remove",
            [](const Client& client, const Machine& machine, std::stop_token stop) {
                return client.removeMachine(machine, stop);
            }},
        {"status",
            [](const Client& client, const Machine& machine, std::stop_token stop) {
                return taken(client.machineStatus(machine, stop));
            }},
        {"set-url",
            [](const Client& client, const Machine& machine, std::stop_token stop) {
                return client.reportURL(machine, "https://a.example/", stop);
            }},
        {"pause",
            [](const Client& client, const Machine& machine, std::stop_token stop) {
                return client.pauseMachine(machine, true, stop);
            }},
        {"activity",
            [](const Client& client, const Machine& machine, std::stop_token stop) {
                return client.reportActivity(machine, "2027-01-15T08:00:00Z", stop);
            }},
    };
    return operations;
}

kestrova::test::ScriptedReply takenByEveryOperation()
{
    return {.body = R"({"machine_id":"m-1","status":"available","success":true})"};
}

} // namespace kestrova::backend::test
