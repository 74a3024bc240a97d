#include "platform/header_line.hpp"

#include <algorithm>
#include <cctype>

namespace kestrova::platform {

namespace {
constexpr std::string_view blanks = " \t\r\n";

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}
} // namespace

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
    if (name.find_first_of(blanks) != std::string_view::npos)
        return std::nullopt;
    return std::pair{lowerCase(name), std::string(trimmed(line.substr(colon + 1)))};
}

} // namespace kestrova::platform
