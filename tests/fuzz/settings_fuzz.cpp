// Settings parsing: any file text; settings, or a refusal that says why.
#include "app/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto result = kestrova::parseSettings(text, {});
    if (!result && result.error().message.empty())
        std::abort();
    return 0;
}
