#pragma once
// Machine tokens: the secret a host's agent receives when it registers a machine and sends as
// "Authorization: Bearer <token>" on the requests that steer that machine. Only its SHA-256 is
// stored. Pure functions; thread-safe.

#include <string>
#include <string_view>

namespace kestrova::server {

// 43 characters of [0-9A-Za-z] from the system's cryptographic source: over 250 random bits.
std::string newMachineToken();
// Lower-case hex SHA-256 of the token.
std::string machineTokenHash(std::string_view token);
// Compares in constant time; an empty token never matches.
bool machineTokenMatches(std::string_view token, std::string_view storedHash);
// The token of a "Bearer <token>" header value; empty when the value is anything else.
std::string_view bearerToken(std::string_view authorization);

} // namespace kestrova::server
