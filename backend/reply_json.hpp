#pragma once
// Reading members out of backend replies. A reply that is not a JSON object reads as an
// object without members; a member of another type than the one asked for counts as missing.

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::backend {

std::optional<std::string> stringMember(std::string_view replyBody, std::string_view name);
// True only when the member is the JSON value true.
bool isTrueMember(std::string_view replyBody, std::string_view name);

} // namespace kestrova::backend
