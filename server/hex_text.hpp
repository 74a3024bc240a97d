#pragma once
// Bytes as lower-case hexadecimal text, as digests are stored and compared here. Pure.

#include <span>
#include <string>

namespace kestrova::server {

std::string hexText(std::span<const unsigned char> bytes);

} // namespace kestrova::server
