/*
 * Raises and reports the soft RLIMIT_NOFILE, reading it afresh from the system on each call and
 * keeping no copy.
 */
#include "platform/descriptor_limit.hpp"

#include <sys/resource.h>

#include <limits>

namespace kestrova::platform {
namespace {

// The usual default soft limit, assumed when the limit cannot be read.
constexpr std::size_t usualLimit = 1024;

std::size_t asSize(rlim_t value)
{
    // Clamped rather than cast, since a limit wider than size_t would otherwise wrap to a small
    // number.
    if (value == RLIM_INFINITY || value > std::numeric_limits<std::size_t>::max())
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(value);
}

} // namespace

std::size_t raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return descriptorLimit();
    if (limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // A refused raise leaves the old limit, which the fresh read below then returns.
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    return descriptorLimit();
}

std::size_t descriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return usualLimit;
    return asSize(limit.rlim_cur);
}

} // namespace kestrova::platform
