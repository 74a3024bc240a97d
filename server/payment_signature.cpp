#include "server/payment_signature.hpp"

#include "platform/hex_text.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kestrova::server {

namespace {

std::string hmacHex(std::string_view secret, std::string_view message)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
        reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    return platform::hexText({digest, length});
}

// The length of a hex SHA-256 digest is public; only the content needs constant time.
bool sameText(const std::string& expected, std::string_view given)
{
    return given.size() == expected.size() && CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

} // namespace

std::string paymentSignature(std::string_view secret, std::string_view orderID, std::string_view paymentID)
{
    std::string message;
    message.reserve(orderID.size() + 1 + paymentID.size());
    message.append(orderID).append("|").append(paymentID);
    return hmacHex(secret, message);
}

bool paymentSignatureMatches(
    std::string_view secret, std::string_view orderID, std::string_view paymentID, std::string_view signature)
{
    return sameText(paymentSignature(secret, orderID, paymentID), signature);
}

std::string webhookSignature(std::string_view secret, std::string_view body) { return hmacHex(secret, body); }

bool webhookSignatureMatches(std::string_view secret, std::string_view body, std::string_view signature)
{
    return !secret.empty() && sameText(webhookSignature(secret, body), signature);
}

} // namespace kestrova::server
