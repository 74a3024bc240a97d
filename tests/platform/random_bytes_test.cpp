#include "platform/random_bytes.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kestrova::platform {
namespace {

TEST(RandomHex, TwoLowerCaseDigitsPerByteAndNoRepeats)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto text = randomHex(32);
        ASSERT_TRUE(text);
        ASSERT_EQ(text->size(), 64u);
        EXPECT_EQ(text->find_first_not_of("0123456789abcdef"), std::string::npos) << *text;
        seen.insert(*text);
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(randomHex(0).valueOr("not made"), "");
}

TEST(FillRandom, FillsTheWholeBuffer)
{
    // 4 KiB of zeros left anywhere in the buffer would show as a run of 64 zero bytes.
    std::vector<unsigned char> bytes(4096, 0);
    ASSERT_TRUE(fillRandom(bytes));
    for (size_t start = 0; start + 64 <= bytes.size(); start += 64)
        EXPECT_NE(std::count(bytes.begin() + start, bytes.begin() + start + 64, 0), 64) << "block at " << start;
}

} // namespace
} // namespace kestrova::platform
