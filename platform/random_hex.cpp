#include "platform/random_bytes.hpp"

#include "platform/hex_text.hpp"

#include <vector>

namespace kestrova::platform {

std::optional<std::string> randomHex(std::size_t byteCount)
{
    std::vector<unsigned char> bytes(byteCount);
    if (!fillRandom(bytes))
        return std::nullopt;
    return hexText(bytes);
}

} // namespace kestrova::platform
