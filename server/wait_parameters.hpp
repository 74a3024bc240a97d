#pragma once
// The two query parameters of a waiting request: `wait`, the most whole seconds to wait for a
// change, and `known`, the state the client last saw (its meaning is the route's).

#include "platform/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::server {

struct WaitParameters {
    std::int64_t seconds = 0;
    std::string known;
};

inline constexpr std::int64_t longestWaitSeconds = 30;

// From a request target's query: nothing when it names neither; badRequest when either is
// malformed or missing, `wait` is not 1 to 30 or a parameter comes twice. Other parameters are the
// route's business.
Result<std::optional<WaitParameters>> readWaitParameters(std::string_view target);

} // namespace kestrova::server
