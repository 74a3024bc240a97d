#include "server/random_id.hpp"

#include "platform/random_bytes.hpp"

#include <stdexcept>

namespace kestrova::server {

std::string randomText(std::string_view alphabet, std::size_t length)
{
    // Rejecting the top values keeps every character equally likely.
    const unsigned limit = 256 - 256 % alphabet.size();
    std::string text;
    while (text.size() < length) {
        unsigned char bytes[32];
        if (!platform::fillRandom(bytes))
            throw std::runtime_error("random source failed");
        for (unsigned char byte : bytes) {
            if (byte < limit && text.size() < length)
                text += alphabet[byte % alphabet.size()];
        }
    }
    return text;
}

std::string randomID(std::string_view prefix, std::size_t length)
{
    return std::string(prefix) + randomText("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", length);
}

} // namespace kestrova::server
