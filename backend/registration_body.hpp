#pragma once
// The registration body: host_id, gpu_name, vram_gb, then hourly_rate written unquoted,
// exactly as the host typed it, then driver_version and cuda_version when they are known, and the
// kept machine's machine_id and machine_token.

#include "backend/marketplace_client.hpp"
#include "platform/result.hpp"

#include <string>
#include <string_view>

namespace kestrova::backend {

// A non-negative number in JSON's own form and nothing else (50, 49.5, 1e2; not " 50",
// "-1", "50,5", "0x10", "50}"), so that writing it unquoted keeps the body one valid object.
bool isPlainPrice(std::string_view text);

// Refused (`badRequest`) when hourlyRate is not a plain price.
Result<std::string> registrationBody(const Registration& registration);

} // namespace kestrova::backend
