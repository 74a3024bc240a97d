#include "host/host_settings.hpp"

#include "host/host_settings_table.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace kestrova::host {
namespace {

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

std::string variable(const platform::Environment& env, const std::string& name)
{
    const auto found = env.find(name);
    return found == env.end() ? std::string() : found->second;
}

} // namespace

std::filesystem::path configFilePath(const platform::Environment& env)
{
    if (auto chosen = variable(env, "KESTROVA_HOST_CONFIG"); !chosen.empty())
        return chosen;
    const std::filesystem::path system = "/etc/kestrova-host/host.conf";
    std::error_code error;
    if (std::filesystem::exists(system, error))
        return system;
    if (auto config = variable(env, "XDG_CONFIG_HOME"); !config.empty())
        return std::filesystem::path(config) / "kestrova-host" / "host.conf";
    return std::filesystem::path(variable(env, "HOME")) / ".config" / "kestrova-host" / "host.conf";
}

ReadSettings parseHostSettings(const std::string& text, const std::string& fileName)
{
    ReadSettings read;
    std::set<std::string, std::less<>> seen;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string where = fileName + ":" + std::to_string(number) + ": ";
        const std::string content = trimmed(line);
        if (content.empty() || content.front() == '#')
            continue;
        const auto equals = content.find('=');
        if (equals == std::string::npos) {
            read.problems.push_back(where + "not a \"key = value\" line");
            continue;
        }
        const std::string key = trimmed(std::string_view(content).substr(0, equals));
        const std::string value = trimmed(std::string_view(content).substr(equals + 1));
        const auto table = hostSettingsTable();
        const auto entry
            = std::find_if(table.begin(), table.end(), [&](const HostSettingKey& row) { return row.key == key; });
        if (entry == table.end()) {
            read.problems.push_back(where + "unknown key \"" + key + "\"");
            continue;
        }
        if (!seen.insert(key).second) {
            read.problems.push_back(where + key + ": given twice");
            continue;
        }
        if (auto fine = entry->read(value, read.settings); !fine)
            read.problems.push_back(where + key + ": " + fine.error().message);
    }
    return read;
}

ReadSettings loadHostSettings(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in) {
        std::error_code error;
        if (!std::filesystem::exists(file, error))
            return {};
        return {{}, {file.string() + ": cannot be read"}};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseHostSettings(text.str(), file.string());
}

std::vector<std::string> missingForRun(const HostSettings& settings)
{
    std::vector<std::string> missing;
    if (settings.price.empty())
        missing.push_back("price: missing (rupees per hour, such as 50)");
    return missing;
}

std::filesystem::path stateFolder(const HostSettings& settings, const platform::Environment& env, bool root)
{
    if (!settings.stateDir.empty())
        return settings.stateDir;
    // systemd may name several folders, separated by ':'; ours is the first.
    if (auto given = variable(env, "STATE_DIRECTORY"); !given.empty())
        return given.substr(0, given.find(':'));
    if (root)
        return "/var/lib/kestrova-host";
    if (auto state = variable(env, "XDG_STATE_HOME"); !state.empty())
        return std::filesystem::path(state) / "kestrova-host";
    return std::filesystem::path(variable(env, "HOME")) / ".local" / "state" / "kestrova-host";
}

Settings agentSettings(const HostSettings& settings, const std::filesystem::path& state)
{
    Settings agent;
    agent.serverURL = settings.marketplace;
    agent.backendCAFile = settings.backendCAFile;
    agent.ngrokToken = settings.ngrokToken;
    agent.imageNamespace = settings.imageNamespace;
    agent.workspaceRunner = settings.runner;
    agent.tunnel = settings.tunnel;
    agent.ngrokPath = settings.ngrokPath;
    agent.localTunnelAddress = settings.localTunnelAddress;
    agent.relayTarget = settings.relayTarget;
    agent.dataDir = state.string();
    agent.pauseForOwner = settings.pauseForOwner;
    agent.warmWorkspace = settings.warmWorkspace;
    return agent;
}

} // namespace kestrova::host
