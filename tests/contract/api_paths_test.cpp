#include "contract/api_paths.hpp"

#include <gtest/gtest.h>

namespace kestrova::contract::paths {
namespace {

TEST(WithSegment, FillsThePlaceOfTheSegmentAndNothingElse)
{
    struct Case {
        std::string_view pattern;
        std::string_view segment;
        std::string_view expected;
    };
    for (const auto& [pattern, segment, expected] : {
             Case{machine, "m-1", "/api/machines/m-1"},
             Case{machineStatus, "m-1", "/api/machines/m-1/status"},
             Case{machineStatus, "", "/api/machines//status"},
             Case{machineStatus, "a%2Fb", "/api/machines/a%2Fb/status"}, // taken as encoded
             Case{machineStatus, "{}", "/api/machines/{}/status"}, // filled once, not again
             Case{machines, "m-1", "/api/machines"}, // a path without a segment stays
         })
        EXPECT_EQ(withSegment(pattern, segment), expected) << pattern << " with " << segment;
}

} // namespace
} // namespace kestrova::contract::paths
