#include "tests/server/unsigned_token.hpp"

#include <openssl/evp.h>

#include <vector>

namespace kestrova::server::test {

std::string base64Url(const std::string& bytes)
{
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(
        out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    std::string text(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(length));
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& c : text) {
        if (c == '+')
            c = '-';
        if (c == '/')
            c = '_';
    }
    return text;
}

std::string makeToken(const nlohmann::json& header, const nlohmann::json& claims, const std::string& signature)
{
    return base64Url(header.dump()) + "." + base64Url(claims.dump()) + "." + signature;
}

std::string emulatorToken(const std::string& uid, const std::string& projectID, long long nowSeconds)
{
    return makeToken({{"alg", "none"}, {"typ", "JWT"}},
        {{"iss", "https://securetoken.google.com/" + projectID}, {"aud", projectID}, {"sub", uid}, {"user_id", uid},
            {"iat", nowSeconds}, {"exp", nowSeconds + 3600}});
}

} // namespace kestrova::server::test
