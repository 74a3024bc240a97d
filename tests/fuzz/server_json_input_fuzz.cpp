// The development backend's request bodies and the members it reads from them.
#include "server/json_input.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrova::server;
    const auto object = parseObject(std::string(reinterpret_cast<const char*>(data), size));
    if (!object.ok())
        return 0;
    (void)stringMember(object.value(), "host_id", 128);
    (void)stringMember(object.value(), "url", 2048);
    (void)integerMember(object.value(), "vram_gb", 0, 4096);
    (void)numberMember(object.value(), "hourly_rate", 0.01, 1'000'000);
    return 0;
}
