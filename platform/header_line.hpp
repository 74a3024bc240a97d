#pragma once
// Reading HTTP header lines as the transfers receive them, one file for every platform's.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova::platform {

std::string lowerCase(std::string_view text);

// "Name: value" (line end and surrounding blanks dropped) as the name in lower case and the
// value; nothing for a status line, a blank line or anything without a colon.
std::optional<std::pair<std::string, std::string>> headerOfLine(std::string_view line);

} // namespace kestrova::platform
