#include "platform/http_transfer.hpp"

#include "platform/header_line.hpp"

namespace kestrova::platform {

std::string HttpResult::reason() const
{
    if (status != 0 && (completed || error.empty()))
        return "HTTP " + std::to_string(status);
    std::string text = error.empty() ? std::string("no reply") : error;
    if (status != 0)
        text += " after HTTP " + std::to_string(status);
    return text;
}

std::string HttpResult::header(std::string_view name) const
{
    const std::string wanted = lowerCase(name);
    for (const auto& [field, value] : headers) {
        if (field == wanted)
            return value;
    }
    return {};
}

} // namespace kestrova::platform
