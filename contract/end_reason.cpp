#include "contract/end_reason.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace kestrova::contract {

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
        if (std::string_view(known) == name)
            return reason;
    }
    return std::nullopt;
}

} // namespace kestrova::contract
