#pragma once
// Checks of the address settings, run on the values read at start: each fails with the problem of
// the value (the settings table names the setting and its variable).

#include "platform/result.hpp"

#include <string>

namespace kestrova {

// An https origin, or an http origin on a loopback host.
Result<> checkServerURL(const std::string& url);
// The same, or empty.
Result<> checkGatewayURL(const std::string& url);

// An https URL with a host (http only for loopback hosts), without credentials.
Result<> checkCheckoutScriptURL(const std::string& url);

// An http origin the relay can reach ("http://host[:port]").
Result<> checkRelayTarget(const std::string& url);

// "ip:port" or "[ipv6]:port" with a numeric port (0: any free port).
Result<> checkListenAddress(const std::string& address);

// Empty, or a certificate authority file that can be read (not on Windows, whose HTTP client
// trusts only the system's certificate store).
Result<> checkCAFile(const std::string& path);
// "localhost", 127.0.0.0/8 as a dotted quad, or ::1 (with or without brackets).
bool isLoopbackHost(const std::string& host);

} // namespace kestrova
