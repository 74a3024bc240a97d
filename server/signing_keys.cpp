#include "server/signing_keys.hpp"

#include "platform/http_transfer.hpp"

#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>

namespace kestrova::server {

namespace {

constexpr Millis refetchInterval = 60'000;
// An expired set is fetched again at once, but a max-age of zero does not mean a fetch per request.
constexpr Millis expiredRefetchInterval = 1'000;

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

// The keys of a key set reply; nothing when it is not a JSON object.
std::optional<std::map<std::string, PublicKey>> keysOf(const std::string& body)
{
    const auto set = nlohmann::json::parse(body, nullptr, false);
    if (!set.is_object())
        return std::nullopt;
    std::map<std::string, PublicKey> keys;
    for (const auto& [keyID, certificate] : set.items()) {
        if (!certificate.is_string())
            continue;
        if (auto key = keyOfCertificate(certificate.get<std::string>()))
            keys.emplace(keyID, std::move(key));
    }
    return keys;
}

} // namespace

KeysFetch fetchKeysFrom(std::string url)
{
    return [url = std::move(url)] {
        // A key set is a few kilobytes; a reply without end is cut at a mebibyte.
        auto reply = platform::transfer(
            {.url = url, .timeout = std::chrono::seconds(10), .bodyLimit = std::size_t{1} << 20});
        return KeysReply{.ok = reply.completed && reply.status == 200,
            .body = std::move(reply.body),
            .cacheControl = reply.header("Cache-Control")};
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
    std::unique_lock lock(mutex_);
    const Millis now = clock_();
    if (fetchDue(keyID, now))
        fetchUnlocked(lock, now);
    else if (fetching_ && !keys_.contains(keyID))
        fetched_.wait(lock, [this] { return !fetching_; }); // the answer on its way may have it
    const auto found = keys_.find(keyID);
    return found == keys_.end() ? nullptr : found->second;
}

bool SigningKeys::fetchDue(const std::string& keyID, Millis now) const
{
    if (fetching_)
        return false;
    const Millis sinceLast = lastFetch_ ? now - *lastFetch_ : refetchInterval;
    return (now >= expiresAt_ && sinceLast >= expiredRefetchInterval)
        || (!keys_.contains(keyID) && sinceLast >= refetchInterval);
}

// Called and returns with `lock` held; the fetch itself runs without it.
void SigningKeys::fetchUnlocked(std::unique_lock<std::mutex>& lock, Millis now)
{
    fetching_ = true;
    lastFetch_ = now;
    lock.unlock();
    const KeysReply reply = fetch_();
    auto keys = reply.ok ? keysOf(reply.body) : std::nullopt;
    lock.lock();
    fetching_ = false;
    if (keys) {
        keys_ = std::move(*keys);
        // Without a max-age the set is used for one refetch interval; however long one says, a day at most.
        constexpr std::int64_t longest = 86'400;
        expiresAt_ = now + std::min(maxAgeOf(reply.cacheControl).value_or(refetchInterval / 1000), longest) * 1000;
    } else if (now >= expiresAt_) {
        keys_.clear(); // nobody vouches for the expired set any more
    }
    fetched_.notify_all();
}

} // namespace kestrova::server
