#include "platform/user_folders.hpp"

namespace kestrova::platform {

namespace {

std::string under(const Environment& env, const std::string& variable)
{
    const auto it = env.find(variable);
    return (it == env.end() ? std::string() : it->second) + "\\Kestrova";
}

} // namespace

std::string settingsFolder(const Environment& env) { return under(env, "APPDATA"); }

std::string dataFolder(const Environment& env) { return under(env, "LOCALAPPDATA"); }

} // namespace kestrova::platform
