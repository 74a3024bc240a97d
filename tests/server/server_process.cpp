#include "tests/server/server_process.hpp"

#include <stdexcept>

namespace kestrova::server::test {

namespace {

platform::ChildProcess startServer(const std::string& program, std::vector<std::string> args)
{
    args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    auto child = platform::ChildProcess::start({.program = program, .arguments = args, .showErrors = true});
    if (!child)
        throw std::runtime_error("cannot start " + program);
    return std::move(*child);
}

} // namespace

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args)
    : process_(startServer(program, args))
{
    awaitPort();
}

std::vector<ServerProcess> ServerProcess::startTogether(
    const std::string& program, const std::vector<std::vector<std::string>>& argLists)
{
    std::vector<ServerProcess> servers;
    for (const auto& args : argLists)
        servers.push_back(ServerProcess(startServer(program, args)));
    for (auto& server : servers)
        server.awaitPort();
    return servers;
}

void ServerProcess::awaitPort()
{
    const std::string line = process_.readLine(std::chrono::seconds(30));
    const std::string prefix = "listening on http://127.0.0.1:";
    if (!line.starts_with(prefix))
        throw std::runtime_error("server did not announce its port; first line: " + line);
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
}

platform::ExitStatus ServerProcess::stop() { return process_.stop(std::chrono::seconds(10)); }

} // namespace kestrova::server::test
