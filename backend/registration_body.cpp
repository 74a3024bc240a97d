#include "backend/registration_body.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::backend {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

bool isPlainPrice(std::string_view text)
{
    // A JSON number starts with '-' or a digit and ends with a digit; demanding digits at both
    // ends refuses negatives and the surrounding white space the parser would accept.
    if (text.empty() || !isDigit(text.front()) || !isDigit(text.back()))
        return false;
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    return !parsed.is_discarded() && parsed.is_number();
}

std::optional<std::string> registrationBody(const Registration& registration)
{
    if (!isPlainPrice(registration.hourlyRate))
        return std::nullopt;
    nlohmann::ordered_json body;
    body["host_id"] = registration.hostId;
    body["gpu_name"] = registration.gpuName;
    body["vram_gb"] = registration.vramGb;
    // Probe output may hold bytes that are not UTF-8; replace them rather than throw.
    std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.pop_back(); // the closing brace
    text += ",\"hourly_rate\":";
    text += registration.hourlyRate;
    text += '}';
    return text;
}

} // namespace kestrova::backend
