#pragma once
// The notebook server's token for one rental: 32 bytes from the operating system's CSPRNG, as
// 64 hex digits. Fails only when the system cannot supply random bytes.

#include "platform/result.hpp"

#include <string>

namespace kestrova {

Result<std::string> newRentalToken();

} // namespace kestrova
