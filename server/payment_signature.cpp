#include "server/payment_signature.hpp"

#include "server/hex_text.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kestrova::server {

std::string paymentSignature(std::string_view secret, std::string_view orderID, std::string_view paymentID)
{
    std::string message;
    message.reserve(orderID.size() + 1 + paymentID.size());
    message.append(orderID).append("|").append(paymentID);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
        reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    return hexText({digest, length});
}

bool paymentSignatureMatches(
    std::string_view secret, std::string_view orderID, std::string_view paymentID, std::string_view signature)
{
    const std::string expected = paymentSignature(secret, orderID, paymentID);
    // The length of a hex SHA-256 digest is public; only the content needs constant time.
    return signature.size() == expected.size()
        && CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) == 0;
}

} // namespace kestrova::server
