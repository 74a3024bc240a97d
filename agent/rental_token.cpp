#include "agent/rental_token.hpp"

#include <array>
#include <cerrno>

#include <sys/random.h>

namespace kestrova {

std::optional<std::string> newRentalToken()
{
    std::array<unsigned char, 32> bytes{};
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0 && errno != EINTR)
            return std::nullopt;
        if (n > 0)
            filled += static_cast<size_t>(n);
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        token += digits[byte >> 4];
        token += digits[byte & 0x0f];
    }
    return token;
}

} // namespace kestrova
