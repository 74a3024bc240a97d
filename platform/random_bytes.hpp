#pragma once
// Bytes from the operating system's cryptographically strong source. Thread-safe.

#include "platform/result.hpp"

#include <cstddef>
#include <span>
#include <string>

namespace kestrova::platform {

// Fills `bytes`; fails when the source did (the content is then unspecified).
Result<> fillRandom(std::span<unsigned char> bytes);

// `byteCount` random bytes as lower-case hexadecimal text.
Result<std::string> randomHex(std::size_t byteCount);

} // namespace kestrova::platform
