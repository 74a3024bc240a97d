#include "agent/machine_identity.hpp"

#include "contract/members.hpp"
#include "platform/private_files.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace kestrova {

namespace members = contract::members;

std::optional<backend::MachineCredentials> readMachineIdentity(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    const auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (!parsed.is_object())
        return std::nullopt;
    const auto id = parsed.find(members::machineID);
    const auto token = parsed.find(members::machineToken);
    if (id == parsed.end() || token == parsed.end() || !id->is_string() || !token->is_string())
        return std::nullopt;
    backend::MachineCredentials machine{id->get<std::string>(), token->get<std::string>()};
    if (machine.id.empty() || machine.token.empty())
        return std::nullopt;
    return machine;
}

Result<> keepMachineIdentity(const std::filesystem::path& file, const backend::MachineCredentials& machine)
{
    const nlohmann::json identity{{members::machineID, machine.id}, {members::machineToken, machine.token}};
    return platform::replacePrivateFile(file, identity.dump());
}

} // namespace kestrova
