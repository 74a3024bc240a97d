#pragma once
// Percent-encoding for text placed into a URL (RFC 3986): every byte outside the unreserved set
// (letters, digits, "-", ".", "_", "~") becomes %XX with upper-case hex. Pure; thread-safe.

#include <string>
#include <string_view>

namespace kestrova::platform {

std::string percentEncode(std::string_view text);

} // namespace kestrova::platform
