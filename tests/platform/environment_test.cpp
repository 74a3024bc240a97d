#include "platform/environment.hpp"

#include <gtest/gtest.h>

namespace kestrova::platform {
namespace {

TEST(ProcessEnvironment, SeesWhatWasSetAndSplitsEachEntryAtItsFirstEqualsSign)
{
    setProcessVariable("KESTROVA_TEST_PLAIN", "value");
    setProcessVariable("KESTROVA_TEST_EQUALS", "a=b=c");
    setProcessVariable("KESTROVA_TEST_EMPTY", "");
    setProcessVariable("KESTROVA_TEST_UNSET", "set, then removed");
    setProcessVariable("KESTROVA_TEST_UNSET", std::nullopt);
    const auto env = processEnvironment();
    EXPECT_EQ(env.at("KESTROVA_TEST_PLAIN"), "value");
    EXPECT_EQ(env.at("KESTROVA_TEST_EQUALS"), "a=b=c");
    EXPECT_EQ(env.at("KESTROVA_TEST_EMPTY"), "");
    EXPECT_FALSE(env.contains("KESTROVA_TEST_UNSET"));
    for (const char* name : {"KESTROVA_TEST_PLAIN", "KESTROVA_TEST_EQUALS", "KESTROVA_TEST_EMPTY"})
        setProcessVariable(name, std::nullopt);
}

} // namespace
} // namespace kestrova::platform
