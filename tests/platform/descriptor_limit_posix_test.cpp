#include "platform/descriptor_limit.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace kestrova::platform {
namespace {

TEST(DescriptorLimit, SoftLimitIsRaisedToTheHardLimit)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max <= 64)
        GTEST_SKIP() << "hard limit too low to lower the soft one";
    rlimit lowered = limit;
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(descriptorLimit(), 64u);
    EXPECT_EQ(raiseDescriptorLimit(), limit.rlim_max);
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(lowered.rlim_cur, limit.rlim_max);
}

} // namespace
} // namespace kestrova::platform
