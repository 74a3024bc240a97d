#include "contract/end_reason.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrova::contract {
namespace {

// The names are stored in rentals and read by the page's ledger: changing one breaks both.
TEST(EndReasonNames, EachReasonHasItsStoredNameAndIsReadBackFromIt)
{
    struct Case {
        EndReason reason;
        std::string name;
    };
    for (const auto& [reason, name] : {
             Case{EndReason::stopped, "stopped"},
             Case{EndReason::walletEmpty, "wallet_empty"},
             Case{EndReason::hostSilent, "host_silent"},
             Case{EndReason::notReady, "not_ready"},
             Case{EndReason::unlisted, "unlisted"},
             Case{EndReason::maxTime, "max_time"},
             Case{EndReason::idle, "idle"},
         }) {
        EXPECT_EQ(endReasonName(reason), name);
        EXPECT_EQ(endReasonNamed(name), reason) << name;
    }
}

TEST(EndReasonNames, UnknownNamesAreNoReason)
{
    for (const char* name : {"", "Stopped", "wallet-empty", "stopped ", "walletEmpty"})
        EXPECT_FALSE(endReasonNamed(name).has_value()) << '"' << name << '"';
}

} // namespace
} // namespace kestrova::contract
