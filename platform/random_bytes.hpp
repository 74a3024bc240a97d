#pragma once
// Bytes from the operating system's cryptographically strong source. Thread-safe.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace kestrova::platform {

// Fills `bytes`; false when the source failed (the content is then unspecified).
bool fillRandom(std::span<unsigned char> bytes);

// `byteCount` random bytes as lower-case hexadecimal text; empty when the source failed.
std::optional<std::string> randomHex(std::size_t byteCount);

} // namespace kestrova::platform
