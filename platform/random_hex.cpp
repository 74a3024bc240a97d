#include "platform/random_bytes.hpp"

#include <vector>

namespace kestrova::platform {

std::optional<std::string> randomHex(std::size_t byteCount)
{
    std::vector<unsigned char> bytes(byteCount);
    if (!fillRandom(bytes))
        return std::nullopt;
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

} // namespace kestrova::platform
