#include "server/payment_signature.hpp"

#include <gtest/gtest.h>

namespace kestrova::server {
namespace {

// Reference value from an independent HMAC-SHA256 implementation.
constexpr const char* reference = "7070a058aface5146243e06b3b7921a0ca337d5db82a92eb9fb2b7984c2586c6";

TEST(PaymentSignature, IsHexHMACOfOrderBarPayment)
{
    EXPECT_EQ(paymentSignature("key", "order_abc", "pay_xyz"), reference);
}

TEST(PaymentSignature, MatchesOnlyTheExactSignature)
{
    EXPECT_TRUE(paymentSignatureMatches("key", "order_abc", "pay_xyz", reference));
    std::string flipped = reference;
    flipped.back() = '7';
    const std::string upper = "7070A058ACFACE5146243E06B3B7921A0CA337D5DB82A92EB9FB2B7984C2586C6";
    const std::string cases[] = {flipped, std::string(reference).substr(1), std::string(reference) + "0", upper, ""};
    for (const auto& signature : cases) {
        EXPECT_FALSE(paymentSignatureMatches("key", "order_abc", "pay_xyz", signature)) << signature;
    }
    EXPECT_FALSE(paymentSignatureMatches("other", "order_abc", "pay_xyz", reference));
    EXPECT_FALSE(paymentSignatureMatches("key", "order_abd", "pay_xyz", reference));
    EXPECT_FALSE(paymentSignatureMatches("key", "order_abc", "pay_xyy", reference));
}

} // namespace
} // namespace kestrova::server
