#pragma once
// Tunnel through the ngrok agent program: one agent per session, started with no tunnels of its
// own (`start --none`), its local API on a free loopback port, used once the agent's own log says
// it serves there (agent/tunnel/ngrok_agent_process.hpp). The authtoken reaches it only
// through a private configuration file, removed once the agent has read it.

#include "agent/tunnel/tunnel.hpp"

#include <memory>
#include <string>

namespace kestrova {

// `program` is a path or a bare name looked up on PATH.
std::unique_ptr<Tunnel> makeNgrokAgentTunnel(std::string program);

} // namespace kestrova
