#pragma once
// Accounts made on the running identity emulator named by KESTROVA_TEST_AUTH_EMULATOR.

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::server::test {

struct EmulatorAddress {
    std::string host;
    std::uint16_t port = 0;
};

// Empty when the variable is unset or not HOST:PORT.
std::optional<EmulatorAddress> emulatorAddress();

struct Account {
    std::string uid;
    std::string idToken;
};

// Signs up a fresh user with a unique email; throws std::runtime_error on failure.
Account signUp(const EmulatorAddress& emulator);

} // namespace kestrova::server::test
