// The agent's reading of backend replies: any body, any member name.
#include "backend/reply_json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"machine_id", "connection_url", "error"})
        (void)kestrova::backend::stringMember(body, name);
    return 0;
}
