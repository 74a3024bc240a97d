#include "platform/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrova::platform {
namespace {

TEST(ProcessEnvironment, SplitsEachEntryAtItsFirstEqualsSign)
{
    ::setenv("KESTROVA_TEST_PLAIN", "value", 1);
    ::setenv("KESTROVA_TEST_EQUALS", "a=b=c", 1);
    ::setenv("KESTROVA_TEST_EMPTY", "", 1);
    ::unsetenv("KESTROVA_TEST_UNSET");
    const auto env = processEnvironment();
    EXPECT_EQ(env.at("KESTROVA_TEST_PLAIN"), "value");
    EXPECT_EQ(env.at("KESTROVA_TEST_EQUALS"), "a=b=c");
    EXPECT_EQ(env.at("KESTROVA_TEST_EMPTY"), "");
    EXPECT_FALSE(env.contains("KESTROVA_TEST_UNSET"));
    for (const char* name : {"KESTROVA_TEST_PLAIN", "KESTROVA_TEST_EQUALS", "KESTROVA_TEST_EMPTY"})
        ::unsetenv(name);
}

} // namespace
} // namespace kestrova::platform
