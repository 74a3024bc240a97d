#include "tests/server/emulator_account.hpp"

#include "tests/server/http_client.hpp"

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace kestrova::server::test {

std::optional<EmulatorAddress> emulatorAddress()
{
    const char* value = std::getenv("KESTROVA_TEST_AUTH_EMULATOR");
    if (!value)
        return std::nullopt;
    const std::string text = value;
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    try {
        return EmulatorAddress{text.substr(0, colon), static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1)))};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Account signUp(const EmulatorAddress& emulator)
{
    std::random_device random;
    const std::string email
        = "server-" + std::to_string(random()) + "-" + std::to_string(random()) + "@example.test";
    const nlohmann::json body = {{"email", email}, {"password", "test-password-1"}, {"returnSecureToken", true}};
    const auto reply = httpCall(emulator.host, emulator.port, "POST",
        "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=any", body.dump());
    const auto json = reply.json();
    if (reply.status != 200 || !json.is_object() || !json.contains("idToken") || !json.contains("localId")) {
        throw std::runtime_error("sign-up failed: " + reply.body);
    }
    return Account{json["localId"].get<std::string>(), json["idToken"].get<std::string>()};
}

} // namespace kestrova::server::test
