#pragma once
// The host agent's parts as the settings choose them: the tunnel (ngrok agent program or local
// listener), the relay target and its connection cap (from the descriptor limit), and the
// marketplace backend that hears the workspace address.

#include "agent/app.hpp"
#include "app/settings.hpp"

namespace kestrova {

// `endpoints` is null when relayTarget is not an http origin.
AgentOptions agentOptions(const Settings& settings);

} // namespace kestrova
