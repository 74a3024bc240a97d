#pragma once
// UTF-8 ↔ UTF-16 for the Windows API's wide-character functions. Invalid sequences become
// U+FFFD. Pure functions; thread-safe.

#include <string>
#include <string_view>

namespace kestrova::platform {

std::wstring toWide(std::string_view text);
std::string fromWide(std::wstring_view text);

} // namespace kestrova::platform
