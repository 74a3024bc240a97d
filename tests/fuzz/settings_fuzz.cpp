// Settings parsing: any file text; a result is either settings or an error, never both.
#include "app/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto result = kestrova::parseSettings(text, {});
    if (result.settings.has_value() == !result.error.empty())
        std::abort();
    return 0;
}
