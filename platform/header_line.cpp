#include "platform/header_line.hpp"

#include "platform/trimmed_text.hpp"

#include <algorithm>
#include <cctype>

namespace kestrova::platform {

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

std::optional<std::pair<std::string, std::string>> headerOfLine(std::string_view line)
{
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || line.starts_with("HTTP/"))
        return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    if (name.find_first_of(whiteSpace) != std::string_view::npos)
        return std::nullopt;
    return std::pair{lowerCase(name), std::string(trimmed(line.substr(colon + 1)))};
}

} // namespace kestrova::platform
