#include "platform/random_bytes.hpp"

#include "platform/hex_text.hpp"

#include <vector>

namespace kestrova::platform {

Result<std::string> randomHex(std::size_t byteCount)
{
    std::vector<unsigned char> bytes(byteCount);
    if (auto filled = fillRandom(bytes); !filled)
        return filled.error();
    return hexText(bytes);
}

} // namespace kestrova::platform
