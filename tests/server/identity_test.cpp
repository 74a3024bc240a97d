#include "server/identity.hpp"
#include "tests/server/unsigned_token.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrova::server {
namespace {

using test::makeToken;

constexpr long long now = 1'800'000'000;
const IdentityPolicy emulatorPolicy{"demo-kestrova", true};

nlohmann::json claims(nlohmann::json changes = nlohmann::json::object())
{
    nlohmann::json value = {{"iss", "https://securetoken.google.com/demo-kestrova"}, {"aud", "demo-kestrova"},
        {"sub", "user-1"}, {"exp", now + 60}};
    value.merge_patch(changes); // a null change removes the claim
    return value;
}

const nlohmann::json none = {{"alg", "none"}, {"typ", "JWT"}};

TEST(Identity, AcceptsAnEmulatorTokenAndTakesTheSubject)
{
    auto user = userFromAuthorization("Bearer " + makeToken(none, claims()), emulatorPolicy, now);
    ASSERT_TRUE(user.ok()) << user.error().message;
    EXPECT_EQ(user.value(), "user-1");
}

struct RefusedCase {
    const char* name;
    std::string header;
};

TEST(Identity, RefusesBadTokens)
{
    const RefusedCase cases[] = {
        {"missing", ""},
        {"other scheme", "Basic " + makeToken(none, claims())},
        {"no token", "Bearer "},
        {"not base64", "Bearer !!!.???."},
        {"two parts", "Bearer " + test::base64Url(none.dump()) + "." + test::base64Url(claims().dump())},
        {"four parts", "Bearer " + makeToken(none, claims()) + ".x"},
        {"claims not json", "Bearer " + test::base64Url(none.dump()) + "." + test::base64Url("nope") + "."},
        {"claims an array", "Bearer " + test::base64Url(none.dump()) + "." + test::base64Url("[1]") + "."},
        {"signed alg", "Bearer " + makeToken({{"alg", "RS256"}}, claims(), "c2ln")},
        {"none with a signature", "Bearer " + makeToken(none, claims(), "c2ln")},
        {"wrong issuer", "Bearer " + makeToken(none, claims({{"iss", "https://securetoken.google.com/other"}}))},
        {"no issuer", "Bearer " + makeToken(none, claims({{"iss", nullptr}}))},
        {"wrong audience", "Bearer " + makeToken(none, claims({{"aud", "other"}}))},
        {"expired", "Bearer " + makeToken(none, claims({{"exp", now}}))},
        {"expiry as text", "Bearer " + makeToken(none, claims({{"exp", std::to_string(now + 60)}}))},
        {"no expiry", "Bearer " + makeToken(none, claims({{"exp", nullptr}}))},
        {"empty subject", "Bearer " + makeToken(none, claims({{"sub", ""}}))},
        {"numeric subject", "Bearer " + makeToken(none, claims({{"sub", 7}}))},
        {"oversized subject", "Bearer " + makeToken(none, claims({{"sub", std::string(129, 'u')}}))},
    };
    for (const auto& c : cases) {
        auto user = userFromAuthorization(c.header, emulatorPolicy, now);
        EXPECT_FALSE(user.ok()) << c.name;
        if (!user.ok()) {
            EXPECT_EQ(user.error().kind, ErrorKind::unauthorized) << c.name;
            EXPECT_FALSE(user.error().message.empty()) << c.name;
        }
    }
}

TEST(Identity, OutsideEmulatorModeUnsignedTokensAreRefused)
{
    const IdentityPolicy strict{"demo-kestrova", false};
    EXPECT_FALSE(userFromAuthorization("Bearer " + makeToken(none, claims()), strict, now).ok());
}

TEST(Identity, DecodesOnlyCanonicalBase64Url)
{
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"", ""},
        {"aGk", "hi"},
        {"aGky", "hi2"},
        {"-_8", std::string("\xfb\xff")},
        {"aGk=", std::nullopt}, // padding: a second spelling of "aGk"
        {"aGk==", std::nullopt},
        {"aGl", std::nullopt}, // "hi" with a trailing bit set
        {"aGm", std::nullopt},
        {"aA", "h"},
        {"aB", std::nullopt}, // "h" with unused bits set
        {"aP", std::nullopt},
        {"a", std::nullopt},
        {"a+b/", std::nullopt}, // plain base64's alphabet
        {"aG k", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeBase64Url(c.text), c.decoded) << c.text;
}

// A token spelled another way than its issuer wrote it is refused, so each has one spelling.
TEST(Identity, RefusesRespelledTokens)
{
    // A subject whose claims end in unused bits, which a lax decoder ignores.
    std::string token;
    std::string claimsPart;
    for (std::string subject = "user-1"; claimsPart.size() % 4 == 0; subject += "x") {
        token = makeToken(none, claims({{"sub", subject}}));
        claimsPart = token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
    }
    const auto claimsEnd = token.rfind('.');
    ASSERT_TRUE(userFromAuthorization("Bearer " + token, emulatorPolicy, now).ok());

    // The last character of the claims with its lowest (unused) bit flipped.
    auto flipped = claimsPart;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    flipped.back() = alphabet[alphabet.find(flipped.back()) ^ 1];
    const auto head = token.substr(0, token.find('.') + 1);
    for (const auto& respelled : {head + claimsPart + "=" + token.substr(claimsEnd),
             head + claimsPart + "==" + token.substr(claimsEnd), head + flipped + token.substr(claimsEnd)}) {
        EXPECT_FALSE(userFromAuthorization("Bearer " + respelled, emulatorPolicy, now).ok()) << respelled;
    }
}

} // namespace
} // namespace kestrova::server
