#include "platform/http_transfer.hpp"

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

} // namespace kestrova::platform
