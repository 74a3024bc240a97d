#pragma once
// kestrova-host's subcommands. Each returns the process's exit status: 0 done, 1 failed, 2 bad
// settings or arguments (one line per problem on standard error).

#include "platform/environment.hpp"

#include <filesystem>
#include <stop_token>
#include <string>

namespace kestrova::host {

struct CommandOptions {
    std::filesystem::path configFile;
    std::string marketplace; // link's --marketplace
};

// Asks the marketplace for a link, prints the code for the owner and waits until it is confirmed,
// refused or expired; keeps the key in the state folder.
int linkCommand(const CommandOptions& options, const platform::Environment& env, std::stop_token stop);
// Hosts under the link until `stop`: lists the machine, serves rentals, and on stop removes it from
// the market and stops the workspace.
int runCommand(const CommandOptions& options, const platform::Environment& env, std::stop_token stop);
// Prints the link, the service's last status and its latest activity.
int statusCommand(const CommandOptions& options, const platform::Environment& env);

} // namespace kestrova::host
