// RS256 identity tokens against published certificates: our own key and certificate, a key set
// served by a stand-in fetch, and every forged form refused.
#include "server/identity.hpp"
#include "server/signing_keys.hpp"
#include "tests/server/unsigned_token.hpp"

#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <functional>
#include <future>

namespace kestrova::server {
namespace {

using namespace std::chrono_literals;

using nlohmann::json;
using test::base64Url;

constexpr long long now = 1'800'000'000;

// An RSA key with a self-signed certificate, as the identity service publishes them.
struct TestKey {
    std::shared_ptr<EVP_PKEY> key;
    std::string certificate; // PEM
};

TestKey makeKey()
{
    TestKey made{std::shared_ptr<EVP_PKEY>(EVP_RSA_gen(2048), EVP_PKEY_free), ""};
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), made.key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_sign(certificate.get(), made.key.get(), EVP_sha256());
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), certificate.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    made.certificate.assign(data, static_cast<std::size_t>(size));
    return made;
}

std::string signedToken(EVP_PKEY* key, const json& header, const json& claims)
{
    const std::string input = base64Url(header.dump()) + "." + base64Url(claims.dump());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t size = 0;
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string signature(size, '\0');
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
        reinterpret_cast<const unsigned char*>(input.data()), input.size());
    signature.resize(size);
    return input + "." + base64Url(signature);
}

// HS256 keyed with a public certificate: what a forger who read the key set can make.
std::string hmacToken(const std::string& secret, const json& header, const json& claims)
{
    const std::string input = base64Url(header.dump()) + "." + base64Url(claims.dump());
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
        reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &size);
    return input + "." + base64Url(std::string(reinterpret_cast<const char*>(mac), size));
}

json claims(json changes = json::object())
{
    json value = {{"iss", "https://securetoken.google.com/demo-kestrova"}, {"aud", "demo-kestrova"},
        {"sub", "user-1"}, {"iat", now - 10}, {"auth_time", now - 20}, {"exp", now + 3600}};
    value.merge_patch(changes); // a null change removes the claim
    return value;
}

class SignedTokens : public ::testing::Test {
protected:
    SignedTokens()
        : keys(
              [this] {
                  ++fetches;
                  if (duringFetch)
                      duringFetch();
                  return reply;
              },
              [this] { return clock; })
    {
        reply = {true, json{{"key-1", published.certificate}}.dump(), "public, max-age=3600, must-revalidate"};
    }

    Result<std::string> check(const std::string& token, bool acceptUnsigned = false)
    {
        return userFromAuthorization("Bearer " + token, {"demo-kestrova", acceptUnsigned, &keys}, clock / 1000);
    }

    // Made when first used: key generation is slow, and each case runs in a process of its own.
    static const TestKey& publishedKey()
    {
        static const TestKey key = makeKey();
        return key;
    }
    static const TestKey& otherKey()
    {
        static const TestKey key = makeKey();
        return key;
    }
    const TestKey& published = publishedKey();
    const json header = {{"alg", "RS256"}, {"kid", "key-1"}, {"typ", "JWT"}};
    Millis clock = now * 1000;
    KeysReply reply;
    int fetches = 0;
    std::function<void()> duringFetch; // a key service slow to answer blocks here
    SigningKeys keys;
};

// A key service that answers only when told: the fetch signals that it started and then waits.
struct SlowService {
    std::promise<void> started;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();

    std::function<void()> fetch()
    {
        return [this] {
            started.set_value();
            answered.wait();
        };
    }
    bool waitUntilAsked() { return started.get_future().wait_for(10s) == std::future_status::ready; }
};

// Long enough for any lookup that does not wait for the service; a lookup that does is still
// waiting after it.
constexpr auto lookupTime = 3s;

TEST_F(SignedTokens, ATokenSignedWithAPublishedKeyNamesItsUser)
{
    const auto user = check(signedToken(published.key.get(), header, claims()));
    ASSERT_TRUE(user.ok()) << user.error().message;
    EXPECT_EQ(user.value(), "user-1");
    EXPECT_EQ(fetches, 1);
}

TEST_F(SignedTokens, EveryForgedFormIsRefused)
{
    const auto signedBy = [&](const json& tokenClaims) { return signedToken(published.key.get(), header, tokenClaims); };
    const std::string good = signedBy(claims());
    std::string tampered = good;
    tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::string token;
        bool acceptUnsigned = false;
    };
    const Case cases[] = {
        {"unsigned", test::makeToken({{"alg", "none"}, {"typ", "JWT"}}, claims())},
        {"unsigned, named key", test::makeToken({{"alg", "none"}, {"kid", "key-1"}}, claims())},
        {"HS256 keyed with the certificate", hmacToken(published.certificate, {{"alg", "HS256"}, {"kid", "key-1"}}, claims())},
        {"HS256 even in emulator mode", hmacToken(published.certificate, {{"alg", "HS256"}, {"kid", "key-1"}}, claims()), true},
        {"RS512", signedToken(published.key.get(), {{"alg", "RS512"}, {"kid", "key-1"}}, claims())},
        {"no kid", signedToken(published.key.get(), {{"alg", "RS256"}}, claims())},
        {"unknown kid", signedToken(published.key.get(), {{"alg", "RS256"}, {"kid", "key-2"}}, claims())},
        {"another key under a published kid", signedToken(otherKey().key.get(), header, claims())},
        {"signature changed", tampered},
        {"claims changed", good.substr(0, good.find('.') + 1) + base64Url(claims({{"sub", "admin"}}).dump())
                + good.substr(good.rfind('.'))},
        {"no signature", good.substr(0, good.rfind('.') + 1)},
        {"another project's issuer", signedBy(claims({{"iss", "https://securetoken.google.com/other"}}))},
        {"another audience", signedBy(claims({{"aud", "other"}}))},
        {"expired", signedBy(claims({{"exp", now}}))},
        {"issued in the future", signedBy(claims({{"iat", now + 60}}))},
        {"signed in in the future", signedBy(claims({{"auth_time", now + 60}}))},
        {"no iat", signedBy(claims({{"iat", nullptr}}))},
        {"no auth_time", signedBy(claims({{"auth_time", nullptr}}))},
        {"empty subject", signedBy(claims({{"sub", ""}}))},
        {"subject over 128", signedBy(claims({{"sub", std::string(129, 'u')}}))},
    };
    for (const auto& c : cases) {
        const auto user = check(c.token, c.acceptUnsigned);
        EXPECT_FALSE(user.ok()) << c.name;
        if (!user.ok()) {
            EXPECT_EQ(user.error().kind, ErrorKind::unauthorized) << c.name;
        }
    }
    EXPECT_TRUE(check(signedBy(claims({{"sub", std::string(128, 'u')}}))).ok()) << "128 is the longest subject";
}

TEST_F(SignedTokens, UnknownKeyIdsFetchTheSetAgainAtMostOnceAMinute)
{
    const auto unknown = signedToken(published.key.get(), {{"alg", "RS256"}, {"kid", "key-2"}}, claims());
    EXPECT_TRUE(check(signedToken(published.key.get(), header, claims())).ok());
    EXPECT_FALSE(check(unknown).ok());
    EXPECT_FALSE(check(unknown).ok());
    EXPECT_EQ(fetches, 1) << "a fetch a minute at most, however many unknown key ids arrive";

    // The service rotates: the new key is found once a minute has passed.
    reply.body = json{{"key-1", published.certificate}, {"key-2", published.certificate}}.dump();
    clock += 59'000;
    EXPECT_FALSE(check(unknown).ok());
    clock += 1'000;
    EXPECT_TRUE(check(unknown).ok());
    EXPECT_EQ(fetches, 2);
}

TEST_F(SignedTokens, TheSetIsKeptForItsMaxAgeAndNeverTrustedBeyond)
{
    reply.cacheControl = "public, max-age=120";
    const auto token = [&] { return signedToken(published.key.get(), header, claims({{"exp", clock / 1000 + 3600}})); };
    EXPECT_TRUE(check(token()).ok());
    clock += 119'000;
    EXPECT_TRUE(check(token()).ok());
    EXPECT_EQ(fetches, 1);
    // Expired, and the service cannot be reached: known keys are not accepted either.
    reply.ok = false;
    clock += 1'000;
    EXPECT_FALSE(check(token()).ok());
    EXPECT_EQ(fetches, 2);
    reply.ok = true;
    clock += 60'000;
    EXPECT_TRUE(check(token()).ok());
    EXPECT_EQ(fetches, 3);
}

TEST_F(SignedTokens, AnUnknownKeyIdWaitsForTheServiceAloneAndFindsARotatedKey)
{
    const auto known = signedToken(published.key.get(), header, claims());
    ASSERT_TRUE(check(known).ok());
    clock += 60'000; // an unknown key id may make the set be fetched again
    reply.body = json{{"key-1", published.certificate}, {"key-2", published.certificate}}.dump();
    SlowService service;
    duringFetch = service.fetch();
    const auto rotated = signedToken(published.key.get(), {{"alg", "RS256"}, {"kid", "key-2"}}, claims());

    auto first = std::async(std::launch::async, [&] { return check(rotated).ok(); });
    ASSERT_TRUE(service.waitUntilAsked());
    auto second = std::async(std::launch::async, [&] { return check(rotated).ok(); });
    auto other = std::async(std::launch::async, [&] { return check(known).ok(); });
    EXPECT_EQ(other.wait_for(lookupTime), std::future_status::ready) << "a known key waited for the service";
    EXPECT_EQ(second.wait_for(500ms), std::future_status::timeout)
        << "the key being fetched was refused before the answer came";

    service.answer.set_value();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(other.get());
    EXPECT_EQ(fetches, 2) << "lookups waiting for a fetch under way start none of their own";
}

TEST_F(SignedTokens, AnExpiredSetServesUntilTheNewOneArrives)
{
    reply.cacheControl = "max-age=30";
    const auto known = signedToken(published.key.get(), header, claims());
    ASSERT_TRUE(check(known).ok());
    clock += 30'000;
    SlowService service;
    duringFetch = service.fetch();
    reply.body = json{{"key-2", otherKey().certificate}}.dump(); // the service has retired key-1

    auto fetching = std::async(std::launch::async, [&] { return check(known).ok(); });
    ASSERT_TRUE(service.waitUntilAsked());
    auto meanwhile = std::async(std::launch::async, [&] { return check(known).ok(); });
    ASSERT_EQ(meanwhile.wait_for(lookupTime), std::future_status::ready) << "the old keys waited for the service";
    EXPECT_TRUE(meanwhile.get());

    service.answer.set_value();
    EXPECT_FALSE(fetching.get()) << "the new set, without key-1, decides once it has arrived";
    EXPECT_FALSE(check(known).ok());
    EXPECT_TRUE(check(signedToken(otherKey().key.get(), {{"alg", "RS256"}, {"kid", "key-2"}}, claims())).ok());
    EXPECT_EQ(fetches, 2);
}

TEST_F(SignedTokens, ShortMaxAgesAreHonouredWithoutLockingOutValidTokens)
{
    struct Case {
        int maxAge;
        Millis step; // past the max-age
    };
    for (const auto& c : {Case{5, 6'000}, Case{0, 2'000}, Case{59, 60'000}, Case{30, 45'000}}) {
        reply.cacheControl = "public, max-age=" + std::to_string(c.maxAge);
        clock += 86'400'000; // whatever was fetched before has expired
        const int before = fetches;
        for (int i = 0; i < 5; ++i) {
            const auto token = signedToken(published.key.get(), header, claims({{"exp", clock / 1000 + 3600}}));
            EXPECT_TRUE(check(token).ok()) << "max-age " << c.maxAge << ", step " << i;
            clock += c.step;
        }
        EXPECT_EQ(fetches - before, 5) << "max-age " << c.maxAge << ": fetched again after each expiry";
    }
    // Within its max-age the set is not fetched again, however short the max-age.
    reply.cacheControl = "max-age=5";
    clock += 86'400'000;
    const int before = fetches;
    const auto token = signedToken(published.key.get(), header, claims({{"exp", clock / 1000 + 3600}}));
    EXPECT_TRUE(check(token).ok());
    clock += 4'000;
    EXPECT_TRUE(check(token).ok());
    EXPECT_EQ(fetches - before, 1);
}

TEST_F(SignedTokens, AKeySetThatCannotBeFetchedAcceptsNothing)
{
    for (const auto& broken : {KeysReply{false, "", ""}, KeysReply{true, "not json", ""},
             KeysReply{true, R"({"key-1": "not a certificate"})", ""}}) {
        reply = broken;
        clock += 60'000;
        EXPECT_FALSE(check(signedToken(published.key.get(), header, claims({{"exp", clock / 1000 + 60}}))).ok())
            << broken.body;
    }
}

TEST(CacheControl, MaxAgeIsReadFromItsOwnDirective)
{
    EXPECT_EQ(maxAgeOf("public, max-age=19204, must-revalidate, no-transform"), 19204);
    EXPECT_EQ(maxAgeOf("max-age=60"), 60);
    EXPECT_EQ(maxAgeOf("s-maxage=99, max-age=5"), 5);
    EXPECT_EQ(maxAgeOf("no-cache"), std::nullopt);
    EXPECT_EQ(maxAgeOf("max-age=soon"), std::nullopt);
    EXPECT_EQ(maxAgeOf(""), std::nullopt);
}

} // namespace
} // namespace kestrova::server
