#pragma once
// Checks identity tokens: RS256 tokens signed with the identity service's published keys, and, when
// allowed, the emulator's unsigned ones. Thread-safe.

#include "platform/result.hpp"
#include "server/signing_keys.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::server {

struct IdentityPolicy {
    std::string projectID;
    bool acceptUnsigned = true; // the emulator's tokens carry no signature
    SigningKeys* signingKeys = nullptr; // signed tokens are refused without them
};

// The user id (the token's subject) of a valid "Bearer <token>" header value.
// `nowSeconds` is the current Unix time.
Result<std::string> userFromAuthorization(
    std::string_view header, const IdentityPolicy& policy, std::int64_t nowSeconds);

// Canonical base64url, as tokens use it: no padding and zero bits past the last byte, so a
// token has one spelling; empty for any other text.
std::optional<std::string> decodeBase64Url(std::string_view text);

} // namespace kestrova::server
