#include "server/random_id.hpp"

#include "platform/random_bytes.hpp"

#include <stdexcept>

namespace kestrova::server {

std::string randomID(std::string_view prefix, std::size_t length)
{
    return randomText(prefix, length, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

std::string randomText(std::string_view prefix, std::size_t length, std::string_view alphabet)
{
    // Rejecting the top values keeps every character equally likely.
    const unsigned limit = 256 - 256 % static_cast<unsigned>(alphabet.size());
    std::string id(prefix);
    while (id.size() < prefix.size() + length) {
        unsigned char bytes[32];
        if (!platform::fillRandom(bytes))
            throw std::runtime_error("random source failed");
        for (unsigned char byte : bytes) {
            if (byte < limit && id.size() < prefix.size() + length)
                id += alphabet[byte % alphabet.size()];
        }
    }
    return id;
}

} // namespace kestrova::server
