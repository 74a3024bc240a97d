/*
 * Looks up one member of a reply by parsing the whole text again on each call, with malformed text
 * ending as a missing member, not an exception.
 */
#include "backend/reply_json.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::backend {

namespace {
// The member's value, null when the reply is no object or lacks it.
nlohmann::json member(std::string_view replyBody, std::string_view name)
{
    const auto reply = nlohmann::json::parse(replyBody, nullptr, false);
    if (reply.is_discarded() || !reply.is_object())
        return nullptr;
    const auto found = reply.find(name);
    // The value is copied because the parsed reply is gone once this returns.
    return found == reply.end() ? nlohmann::json(nullptr) : *found;
}
} // namespace

std::optional<std::string> stringMember(std::string_view replyBody, std::string_view name)
{
    const auto value = member(replyBody, name);
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

bool isTrueMember(std::string_view replyBody, std::string_view name)
{
    const auto value = member(replyBody, name);
    // The type test comes first, since get throws on another type; the string "true" gives false.
    return value.is_boolean() && value.get<bool>();
}

} // namespace kestrova::backend
