#include "contract/api_paths.hpp"

namespace kestrova::contract::paths {

std::string withSegment(std::string_view pattern, std::string_view segment)
{
    const auto at = pattern.find("{}");
    if (at == std::string_view::npos)
        return std::string(pattern);
    std::string path(pattern.substr(0, at));
    path += segment;
    path += pattern.substr(at + 2);
    return path;
}

} // namespace kestrova::contract::paths
