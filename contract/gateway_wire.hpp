#pragma once
// How a host's agent and the gateway speak. The agent dials out only: a control connection, on
// which heartbeats go both ways and the gateway asks for connections to be dialled, and work
// connections, each of which carries one renter connection's bytes once the gateway uses it.
// Both are HTTP requests upgraded to a protocol of ours, so the proxy in front passes them on as
// it does WebSockets, authenticated with the machine's token.

#include <string_view>

namespace kestrova::contract::gateway {

inline constexpr std::string_view controlPath = "/host/control";
inline constexpr std::string_view workPath = "/host/work";
inline constexpr std::string_view upgradeProtocol = "kestrova-host";
// Request: the machine's id (the token goes in "Authorization: Bearer").
inline constexpr std::string_view machineHeader = "Kestrova-Machine";
// Control reply: the running rental's public origin ("https://<id>.<gateway name>").
inline constexpr std::string_view addressHeader = "Kestrova-Address";

// Control messages: one JSON object per line, {"type": …}.
inline constexpr std::string_view pingMessage = "ping"; // both ways
inline constexpr std::string_view dialMessage = "dial"; // gateway to agent: dial one more work connection

} // namespace kestrova::contract::gateway
