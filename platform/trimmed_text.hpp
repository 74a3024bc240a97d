#pragma once
// Text with the ASCII white space around it removed, as header values and tool output are read.

#include <string_view>

namespace kestrova::platform {

inline constexpr std::string_view whiteSpace = " \t\r\n\f\v";

std::string_view trimmed(std::string_view text);

} // namespace kestrova::platform
