#include "platform/random_bytes.hpp"

// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <bcrypt.h>

namespace kestrova::platform {

bool fillRandom(std::span<unsigned char> bytes)
{
    if (bytes.empty())
        return true;
    return BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG)
        == 0;
}

} // namespace kestrova::platform
