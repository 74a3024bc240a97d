#include "backend/reply_json.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::backend {

std::optional<std::string> stringMember(std::string_view replyBody, std::string_view name)
{
    const auto reply = nlohmann::json::parse(replyBody, nullptr, false);
    if (reply.is_discarded() || !reply.is_object())
        return std::nullopt;
    const auto member = reply.find(name);
    if (member == reply.end() || !member->is_string())
        return std::nullopt;
    return member->get<std::string>();
}

} // namespace kestrova::backend
