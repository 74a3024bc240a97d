// The development backend's identity-token parsing: any Authorization header value.
#include "server/identity.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrova::server;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)decodeBase64Url(text);
    const IdentityPolicy policy{.projectID = "demo-kestrova"};
    (void)userFromAuthorization(text, policy, 1'700'000'000);
    return 0;
}
