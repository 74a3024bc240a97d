#include "server/signing_keys.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kestrova::server {

namespace {

constexpr Millis refetchInterval = 60'000;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* into)
{
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// Keeps the Cache-Control header's value, whatever its case.
std::size_t collectCacheControl(char* data, std::size_t size, std::size_t count, void* into)
{
    const std::string_view line(data, size * count);
    constexpr std::string_view name = "cache-control:";
    if (line.size() > name.size()) {
        bool matches = true;
        for (std::size_t i = 0; i < name.size() && matches; ++i)
            matches = std::tolower(static_cast<unsigned char>(line[i])) == name[i];
        if (matches) {
            auto value = line.substr(name.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
                value.remove_suffix(1);
            *static_cast<std::string*>(into) = std::string(value);
        }
    }
    return size * count;
}

PublicKey keyOfCertificate(const std::string& pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio)
        return nullptr;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!certificate)
        return nullptr;
    PublicKey key(X509_get_pubkey(certificate.get()), EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return nullptr;
    return key;
}

} // namespace

KeysFetch fetchKeysFrom(std::string url)
{
    return [url = std::move(url)] {
        KeysReply reply;
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl)
            return reply;
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(1 << 20));
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collectCacheControl);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.cacheControl);
        long status = 0;
        if (curl_easy_perform(curl.get()) == CURLE_OK
            && curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
            reply.ok = status == 200;
        return reply;
    };
}

std::optional<std::int64_t> maxAgeOf(std::string_view cacheControl)
{
    constexpr std::string_view name = "max-age=";
    for (std::size_t at = cacheControl.find(name); at != std::string_view::npos; at = cacheControl.find(name, at + 1)) {
        // A directive of its own, not the tail of s-maxage or another name.
        if (at > 0 && cacheControl[at - 1] != ' ' && cacheControl[at - 1] != ',')
            continue;
        const char* first = cacheControl.data() + at + name.size();
        const char* last = cacheControl.data() + cacheControl.size();
        std::int64_t seconds = 0;
        const auto [end, error] = std::from_chars(first, last, seconds);
        if (error == std::errc() && end != first && seconds >= 0)
            return seconds;
    }
    return std::nullopt;
}

SigningKeys::SigningKeys(KeysFetch fetch, Clock clock) : fetch_(std::move(fetch)), clock_(std::move(clock)) { }

PublicKey SigningKeys::key(const std::string& keyID)
{
    std::lock_guard lock(mutex_);
    const Millis now = clock_();
    if (now >= expiresAt_)
        keys_.clear();
    if (!keys_.contains(keyID) && (!lastFetch_ || now - *lastFetch_ >= refetchInterval))
        refresh(now);
    const auto found = keys_.find(keyID);
    return found == keys_.end() ? nullptr : found->second;
}

void SigningKeys::refresh(Millis now)
{
    lastFetch_ = now;
    const KeysReply reply = fetch_();
    if (!reply.ok)
        return;
    const auto set = nlohmann::json::parse(reply.body, nullptr, false);
    if (!set.is_object())
        return;
    std::map<std::string, PublicKey> keys;
    for (const auto& [keyID, certificate] : set.items()) {
        if (!certificate.is_string())
            continue;
        if (auto key = keyOfCertificate(certificate.get<std::string>()))
            keys.emplace(keyID, std::move(key));
    }
    keys_ = std::move(keys);
    // Without a max-age the set is used for one refetch interval; however long one says, a day at most.
    constexpr std::int64_t longest = 86'400;
    expiresAt_ = now + std::min(maxAgeOf(reply.cacheControl).value_or(refetchInterval / 1000), longest) * 1000;
}

} // namespace kestrova::server
