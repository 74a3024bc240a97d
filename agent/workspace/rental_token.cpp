#include "agent/workspace/rental_token.hpp"

#include "platform/random_bytes.hpp"

namespace kestrova {

std::optional<std::string> newRentalToken()
{
    auto token = platform::randomHex(32);
    return token ? std::optional(std::move(token).value()) : std::nullopt;
}

} // namespace kestrova
