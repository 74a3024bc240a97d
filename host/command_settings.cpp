#include "host/command_settings.hpp"

#include <unistd.h>

#include <iostream>

namespace kestrova::host {

std::optional<CommandSettings> readCommandSettings(const CommandOptions& options, const platform::Environment& env)
{
    const auto file = options.configFile.empty() ? configFilePath(env) : options.configFile;
    auto read = loadHostSettings(file);
    for (const auto& problem : read.problems)
        std::cerr << problem << "\n";
    if (!read.problems.empty())
        return std::nullopt;
    auto state = stateFolder(read.settings, env, ::geteuid() == 0);
    return CommandSettings{std::move(read.settings), std::move(state)};
}

void logLine(const std::string& line) { std::cout << line << std::endl; }

} // namespace kestrova::host
