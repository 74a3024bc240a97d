#pragma once
// The notebook server's token for one rental: 32 bytes from the operating system's CSPRNG, as
// 64 hex digits. Empty only when the system cannot supply random bytes.

#include <optional>
#include <string>

namespace kestrova {

std::optional<std::string> newRentalToken();

} // namespace kestrova
