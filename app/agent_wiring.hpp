#pragma once
// The host agent's parts as the settings choose them: the workspace runner (Docker container or
// local notebook server), the tunnel (ngrok agent program or local listener), the relay target and
// its connection cap (from the descriptor limit), and the marketplace backend that hears the
// workspace address.

#include "agent/app.hpp"
#include "app/settings.hpp"

#include <filesystem>

namespace kestrova {

// `endpoints` is null when relayTarget is not an http origin. The local runner's rental folders
// and the activity log go into the instance's data folder (dataDir, else the user's data folder
// from `env`).
AgentOptions agentOptions(const Settings& settings, const Environment& env);

// This instance's own data folder: dataDir, else the user's data folder from `env`.
std::filesystem::path instanceFolder(const Settings& settings, const Environment& env);

} // namespace kestrova
