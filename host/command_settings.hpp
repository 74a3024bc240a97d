#pragma once
// What every subcommand starts with: the settings read and checked, and the state folder.

#include "host/commands.hpp"
#include "host/host_settings.hpp"

#include <optional>

namespace kestrova::host {

struct CommandSettings {
    HostSettings settings;
    std::filesystem::path state;
};

// Nothing after printing one line per problem to standard error.
std::optional<CommandSettings> readCommandSettings(const CommandOptions& options, const platform::Environment& env);

// A line of the service's log on standard output (the journal under systemd).
void logLine(const std::string& line);

} // namespace kestrova::host
