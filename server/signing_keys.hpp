#pragma once
// The identity service's published token-signing keys: a JSON object mapping key ids to PEM X.509
// certificates, kept for the reply's Cache-Control max-age. A key id not in the set makes it fetch
// again, at most once a minute, so forged key ids cannot make the server hammer the service; an
// expired set is fetched again at once (at most once a second). One fetch runs at a time and
// outside the lock: meanwhile the keys in hand are used, and only a lookup of a key id they lack
// waits for the answer. A set that expired and could not be fetched again is not used.
// Thread-safe.

#include "server/clock.hpp"

#include <openssl/evp.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::server {

struct KeysReply {
    bool ok = false; // a 200 reply arrived
    std::string body;
    std::string cacheControl; // the Cache-Control header's value
};
using KeysFetch = std::function<KeysReply()>;

// Fetches the key set from `url` (http or https, certificates checked, 10 s limit).
KeysFetch fetchKeysFrom(std::string url);

// The max-age of a Cache-Control value in seconds; nothing when it has none.
std::optional<std::int64_t> maxAgeOf(std::string_view cacheControl);

using PublicKey = std::shared_ptr<EVP_PKEY>;

class SigningKeys {
public:
    SigningKeys(KeysFetch fetch, Clock clock);

    // The RSA public key of the certificate published under `keyID`; nothing when the set (as
    // fetched now, if allowed) has no such key or cannot be fetched.
    PublicKey key(const std::string& keyID);

private:
    bool fetchDue(const std::string& keyID, Millis now) const;
    void fetchUnlocked(std::unique_lock<std::mutex>& lock, Millis now);

    const KeysFetch fetch_;
    const Clock clock_;
    std::mutex mutex_;
    std::condition_variable fetched_;
    std::map<std::string, PublicKey> keys_;
    Millis expiresAt_ = 0; // a fetch is due from then on
    std::optional<Millis> lastFetch_;
    bool fetching_ = false;
};

} // namespace kestrova::server
