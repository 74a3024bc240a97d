#pragma once
// Bytes as lower-case hexadecimal text: digests as the server stores and compares them, random
// names and tokens. Pure.

#include <span>
#include <string>

namespace kestrova::platform {

std::string hexText(std::span<const unsigned char> bytes);

} // namespace kestrova::platform
