#include "server/random_id.hpp"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace kestrova::server {

std::string randomID(std::string_view prefix, std::size_t length)
{
    static constexpr std::string_view alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string id(prefix);
    while (id.size() < prefix.size() + length) {
        unsigned char bytes[32];
        if (RAND_bytes(bytes, sizeof bytes) != 1)
            throw std::runtime_error("random source failed");
        for (unsigned char byte : bytes) {
            // Rejecting the top values keeps every character equally likely.
            if (byte < 248 && id.size() < prefix.size() + length)
                id += alphabet[byte % alphabet.size()];
        }
    }
    return id;
}

} // namespace kestrova::server
