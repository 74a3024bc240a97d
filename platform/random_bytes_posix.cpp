#include "platform/random_bytes.hpp"

#include <cerrno>
#include <cstring>

#include <sys/random.h>

namespace kestrova::platform {

Result<> fillRandom(std::span<unsigned char> bytes)
{
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0 && errno != EINTR)
            return failure(std::string("the random source failed: ") + std::strerror(errno));
        if (n > 0)
            filled += static_cast<size_t>(n);
    }
    return {};
}

} // namespace kestrova::platform
