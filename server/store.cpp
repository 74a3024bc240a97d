#include "server/store.hpp"

#include <array>
#include <cstdio>
#include <utility>

namespace kestrova::server {

namespace {
constexpr std::array endReasonNames{
    std::pair{EndReason::stopped, "stopped"},
    std::pair{EndReason::walletEmpty, "wallet_empty"},
    std::pair{EndReason::hostSilent, "host_silent"},
    std::pair{EndReason::notReady, "not_ready"},
    std::pair{EndReason::unlisted, "unlisted"},
    std::pair{EndReason::maxTime, "max_time"},
    std::pair{EndReason::idle, "idle"},
};
} // namespace

const char* endReasonName(EndReason reason)
{
    for (const auto& [known, name] : endReasonNames) {
        if (known == reason)
            return name;
    }
    return "stopped";
}

std::optional<EndReason> endReasonNamed(std::string_view name)
{
    for (const auto& [reason, known] : endReasonNames) {
        if (known == name)
            return reason;
    }
    return std::nullopt;
}

// The cause goes to the log only: callers learn nothing about the storage behind the API.
Error Store::storageFailure(const char* what, const Error& error)
{
    std::fprintf(stderr, "kestrova-server: %s: %s\n", what, error.message.c_str());
    if (error.kind == ErrorKind::unavailable)
        return Error{ErrorKind::unavailable, "The marketplace database is unavailable; try again shortly"};
    return Error{ErrorKind::internal, "Storage error"};
}

} // namespace kestrova::server
