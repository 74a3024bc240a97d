#include "platform/random_bytes.hpp"

// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <bcrypt.h>

namespace kestrova::platform {

Result<> fillRandom(std::span<unsigned char> bytes)
{
    if (bytes.empty())
        return {};
    const NTSTATUS status
        = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0)
        return failure("the random source failed: status " + std::to_string(static_cast<unsigned long>(status)));
    return {};
}

} // namespace kestrova::platform
