#include "backend/path_segment.hpp"

#include <gtest/gtest.h>

namespace kestrova::backend {
namespace {

TEST(PathSegment, KeepsOneSegmentWhateverTheText)
{
    const struct {
        std::string text;
        std::string segment;
    } cases[] = {
        {"m-1_x.y~z", "m-1_x.y~z"},
        {"", ""},
        {"a/b", "a%2Fb"},
        {"../../admin", "..%2F..%2Fadmin"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"x?status=1#f", "x%3Fstatus%3D1%23f"},
        {"%2F", "%252F"},
        {"a b\r\nHost: evil", "a%20b%0D%0AHost%3A%20evil"},
        {"\xC3\xA4", "%C3%A4"},
        {std::string("a\0b", 3), "a%00b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathSegment(c.text), c.segment) << c.text;
}

} // namespace
} // namespace kestrova::backend
