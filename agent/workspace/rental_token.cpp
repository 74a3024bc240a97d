#include "agent/workspace/rental_token.hpp"

#include "platform/random_bytes.hpp"

namespace kestrova {

Result<std::string> newRentalToken() { return platform::randomHex(32); }

} // namespace kestrova
