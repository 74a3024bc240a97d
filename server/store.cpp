#include "server/store.hpp"

#include <array>
#include <cstdio>
#include <utility>

namespace kestrova::server {

// The cause goes to the log only: callers learn nothing about the storage behind the API.
Error Store::storageFailure(const char* what, const Error& error)
{
    std::fprintf(stderr, "kestrova-server: %s: %s\n", what, error.message.c_str());
    if (error.kind == ErrorKind::unavailable)
        return Error{ErrorKind::unavailable, "The marketplace database is unavailable; try again shortly"};
    return Error{ErrorKind::internal, "Storage error"};
}

namespace {
constexpr std::array payoutStates{std::pair{PayoutState::pending, "pending"},
    std::pair{PayoutState::processed, "processed"}, std::pair{PayoutState::reversed, "reversed"},
    std::pair{PayoutState::failed, "failed"}};
} // namespace

const char* payoutStateName(PayoutState state)
{
    for (const auto& [known, name] : payoutStates) {
        if (known == state)
            return name;
    }
    return "pending";
}

std::optional<PayoutState> payoutStateNamed(std::string_view name)
{
    for (const auto& [state, known] : payoutStates) {
        if (known == name)
            return state;
    }
    return std::nullopt;
}

} // namespace kestrova::server
