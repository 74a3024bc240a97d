#include "platform/user_folders.hpp"

namespace kestrova::platform {

namespace {

// $variable, else $HOME followed by `underHome`.
std::string base(const Environment& env, const std::string& variable, const std::string& underHome)
{
    if (const auto it = env.find(variable); it != env.end() && !it->second.empty())
        return it->second;
    const auto home = env.find("HOME");
    return (home == env.end() ? std::string() : home->second) + underHome;
}

} // namespace

std::string settingsFolder(const Environment& env) { return base(env, "XDG_CONFIG_HOME", "/.config") + "/kestrova"; }

std::string dataFolder(const Environment& env) { return base(env, "XDG_DATA_HOME", "/.local/share") + "/kestrova"; }

} // namespace kestrova::platform
