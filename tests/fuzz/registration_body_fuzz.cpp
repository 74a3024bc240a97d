// The price check and the registration body: whenever a price passes, the body must be one JSON
// object holding it as a number, whatever bytes the GPU name holds.
#include "backend/registration_body.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is the price, the rest the GPU name: both come from outside.
    const auto newline = input.find('\n');
    kestrova::backend::Registration registration;
    registration.hostID = "host-1";
    registration.hourlyRate = std::string(input.substr(0, newline));
    registration.gpuName = newline == std::string_view::npos ? "" : std::string(input.substr(newline + 1));
    const bool plain = kestrova::backend::isPlainPrice(registration.hourlyRate);
    const auto body = kestrova::backend::registrationBody(registration);
    if (plain != body.ok())
        std::abort();
    if (body) {
        const auto parsed = nlohmann::json::parse(*body, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("hourly_rate") || !parsed.at("hourly_rate").is_number())
            std::abort();
    }
    return 0;
}
