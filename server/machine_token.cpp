#include "server/machine_token.hpp"

#include "server/hex_text.hpp"
#include "server/random_id.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace kestrova::server {

std::string newMachineToken() { return randomID("", 43); }

std::string machineTokenHash(std::string_view token)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
    return hexText(digest);
}

bool machineTokenMatches(std::string_view token, std::string_view storedHash)
{
    if (token.empty())
        return false;
    const std::string hash = machineTokenHash(token);
    // Both are hex digests of one length; only their content needs constant time.
    return hash.size() == storedHash.size() && CRYPTO_memcmp(hash.data(), storedHash.data(), hash.size()) == 0;
}

std::string_view bearerToken(std::string_view authorization)
{
    constexpr std::string_view scheme = "Bearer ";
    return authorization.starts_with(scheme) ? authorization.substr(scheme.size()) : std::string_view();
}

} // namespace kestrova::server
