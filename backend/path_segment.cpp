#include "backend/path_segment.hpp"

#include "platform/percent_encode.hpp"

namespace kestrova::backend {

std::string pathSegment(std::string_view text)
{
    // Dots are unreserved, so only the two dot segments need them encoded.
    if (text == ".")
        return "%2E";
    if (text == "..")
        return "%2E%2E";
    return platform::percentEncode(text);
}

} // namespace kestrova::backend
