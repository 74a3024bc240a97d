/*
 * Decides from a policy and the reported renderer name whether to use acceleration, and whether
 * painting ends up on the CPU.
 */
#include "shell/acceleration.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace kestrova::shell {

bool isSoftwareRenderer(std::string_view glRenderer)
{
    std::string lower(glRenderer);
    // The unsigned char parameter matters: tolower is undefined for negative values.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    constexpr std::array<std::string_view, 4> markers{"llvmpipe", "softpipe", "swrast", "software"};
    return std::ranges::any_of(markers, [&](std::string_view m) { return lower.find(m) != std::string::npos; });
}

bool useAcceleration(Acceleration policy, const std::optional<std::string_view>& renderer)
{
    switch (policy) {
    case Acceleration::on:
        return true;
    case Acceleration::off:
        return false;
    case Acceleration::automatic:
        // A missing or empty name counts as no acceleration.
        return renderer && !renderer->empty() && !isSoftwareRenderer(*renderer);
    }
    return false;
}

bool paintsInSoftware(Acceleration policy, const std::optional<std::string_view>& renderer)
{
    // Policy on with "llvmpipe" is accelerated yet still paints in software, hence the second
    // test.
    return !useAcceleration(policy, renderer) || (renderer && isSoftwareRenderer(*renderer));
}

} // namespace kestrova::shell
