#include "server/service_calls.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace kestrova::server {

namespace {
// Enough of the service's own error description to tell the operator what it disliked.
constexpr std::size_t maxDescriptionSize = 200;
} // namespace

std::string basicAuthorization(const std::string& keyID, const std::string& keySecret)
{
    const std::string text = keyID + ":" + keySecret;
    std::string encoded(4 * ((text.size() + 2) / 3), '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    encoded.resize(static_cast<std::size_t>(size));
    return "Basic " + encoded;
}

std::string serviceErrorDescription(const std::string& body)
{
    const auto reply = nlohmann::json::parse(body, nullptr, false);
    if (!reply.is_object() || !reply.contains("error") || !reply["error"].is_object())
        return {};
    const auto& description = reply["error"].value("description", nlohmann::json());
    if (!description.is_string())
        return {};
    std::string text = description.get<std::string>().substr(0, maxDescriptionSize);
    std::ranges::replace_if(
        text, [](unsigned char c) { return std::iscntrl(c); }, ' ');
    return text;
}

} // namespace kestrova::server
