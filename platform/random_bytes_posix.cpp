#include "platform/random_bytes.hpp"

#include <cerrno>

#include <sys/random.h>

namespace kestrova::platform {

bool fillRandom(std::span<unsigned char> bytes)
{
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            filled += static_cast<size_t>(n);
    }
    return true;
}

} // namespace kestrova::platform
