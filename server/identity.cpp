#include "server/identity.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace kestrova::server {

namespace {

constexpr std::size_t maxTokenSize = 8192;
constexpr std::size_t maxUserIdSize = 128;

Error unauthorized(std::string message) { return {ErrorKind::unauthorized, std::move(message)}; }

int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

std::optional<nlohmann::json> decodeObject(std::string_view part)
{
    auto text = decodeBase64Url(part);
    if (!text)
        return std::nullopt;
    auto value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

const std::string* stringMember(const nlohmann::json& object, const char* name)
{
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// RSASSA-PKCS1-v1_5 with SHA-256 over the token's first two parts.
bool signatureMatches(EVP_PKEY& key, std::string_view signedPart, std::string_view encodedSignature)
{
    const auto signature = decodeBase64Url(encodedSignature);
    if (!signature || signature->empty())
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, &key) == 1
        && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()),
               signature->size(), reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size())
        == 1;
}

} // namespace

std::optional<std::string> decodeBase64Url(std::string_view text)
{
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int value = sextet(c);
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    // The bits past the last whole byte must be zero, so each value has one spelling ('=' is
    // already refused as a character).
    if ((buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

Result<std::string> userFromAuthorization(
    std::string_view header, const IdentityPolicy& policy, std::int64_t nowSeconds)
{
    constexpr std::string_view scheme = "Bearer ";
    if (header.empty())
        return unauthorized("Missing Authorization header");
    if (header.substr(0, scheme.size()) != scheme)
        return unauthorized("Authorization must be a Bearer token");
    const std::string_view token = header.substr(scheme.size());
    if (token.size() > maxTokenSize)
        return unauthorized("Invalid token");

    const auto firstDot = token.find('.');
    const auto secondDot = firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != std::string_view::npos) {
        return unauthorized("Invalid token");
    }
    const auto tokenHeader = decodeObject(token.substr(0, firstDot));
    const auto claims = decodeObject(token.substr(firstDot + 1, secondDot - firstDot - 1));
    if (!tokenHeader || !claims)
        return unauthorized("Invalid token");

    // RS256 with a published key, or the emulator's unsigned form when allowed; never anything
    // else (an HS256 token keyed with a public certificate would be forgeable by anyone).
    const std::string* alg = stringMember(*tokenHeader, "alg");
    const bool isSigned = alg && *alg == "RS256";
    if (isSigned) {
        const std::string* keyID = stringMember(*tokenHeader, "kid");
        const auto key = keyID && policy.signingKeys ? policy.signingKeys->key(*keyID) : nullptr;
        if (!key)
            return unauthorized("Token signed with an unknown key");
        if (!signatureMatches(*key, token.substr(0, secondDot), token.substr(secondDot + 1)))
            return unauthorized("Bad token signature");
    } else {
        const bool isUnsigned = alg && *alg == "none" && secondDot + 1 == token.size();
        if (!isUnsigned)
            return unauthorized("Token signature cannot be verified");
        if (!policy.acceptUnsigned)
            return unauthorized("Unsigned tokens are not accepted");
    }

    const std::string* iss = stringMember(*claims, "iss");
    if (!iss || *iss != "https://securetoken.google.com/" + policy.projectID)
        return unauthorized("Token issuer mismatch");
    const std::string* aud = stringMember(*claims, "aud");
    if (!aud || *aud != policy.projectID)
        return unauthorized("Token audience mismatch");
    auto exp = claims->find("exp");
    if (exp == claims->end() || !exp->is_number() || exp->get<double>() <= static_cast<double>(nowSeconds)) {
        return unauthorized("Token expired");
    }
    // Issued and signed in before now; a signed token must say when.
    for (const char* name : {"iat", "auth_time"}) {
        auto at = claims->find(name);
        if (at == claims->end() ? isSigned : !at->is_number() || at->get<double>() > static_cast<double>(nowSeconds))
            return unauthorized("Token issued in the future");
    }
    const std::string* sub = stringMember(*claims, "sub");
    if (!sub || sub->empty() || sub->size() > maxUserIdSize)
        return unauthorized("Token has no valid subject");
    return *sub;
}

} // namespace kestrova::server
