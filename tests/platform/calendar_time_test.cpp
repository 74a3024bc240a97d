#include "platform/calendar_time.hpp"

#include <gtest/gtest.h>

namespace kestrova::platform {
namespace {

TEST(UTCCalendarTime, TakesAMomentApartInUTC)
{
    struct Case {
        std::time_t seconds;
        int year, month, day, hour, minute, second;
    };
    for (const auto& c : {
             Case{0, 1970, 1, 1, 0, 0, 0},
             Case{951'782'400, 2000, 2, 29, 0, 0, 0}, // a leap day
             Case{1'767'225'599, 2025, 12, 31, 23, 59, 59},
             Case{4'102'444'800, 2100, 1, 1, 0, 0, 0}, // past 2038: a 64-bit time_t on both platforms
         }) {
        const std::tm utc = utcCalendarTime(c.seconds);
        EXPECT_EQ(utc.tm_year + 1900, c.year) << c.seconds;
        EXPECT_EQ(utc.tm_mon + 1, c.month) << c.seconds;
        EXPECT_EQ(utc.tm_mday, c.day) << c.seconds;
        EXPECT_EQ(utc.tm_hour, c.hour) << c.seconds;
        EXPECT_EQ(utc.tm_min, c.minute) << c.seconds;
        EXPECT_EQ(utc.tm_sec, c.second) << c.seconds;
    }
}

} // namespace
} // namespace kestrova::platform
