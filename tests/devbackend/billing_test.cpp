#include "devbackend/billing.hpp"

#include <gtest/gtest.h>

namespace kestrova::devbackend {
namespace {

struct BillCase {
    Millis elapsed;
    double hourlyRate;
    std::int64_t minutes;
    Paise cost;
};

TEST(Billing, WholeMinutesRoundedUpAtLeastOneCostToThePaisa)
{
    const BillCase cases[] = {
        {0, 60, 1, 100}, // a stop at once still bills the first minute
        {-5'000, 60, 1, 100}, // a clock step back bills no less than one minute
        {1, 60, 1, 100},
        {60'000, 60, 1, 100},
        {60'001, 60, 2, 200},
        {3'600'000, 50, 60, 5000},
        {61'000, 50, 2, 167}, // 1.666… rupees rounds to the nearest paisa
        {60'000, 0.5, 1, 1}, // 0.83 paise rounds up to one paisa
        {60'000, 0.25, 1, 0}, // 0.41 paise rounds down to nothing
        {90 * 60'000, 99.99, 90, 14999},
    };
    for (const auto& c : cases) {
        const Bill bill = billFor(c.elapsed, c.hourlyRate);
        EXPECT_EQ(bill.minutes, c.minutes) << c.elapsed << " ms at " << c.hourlyRate;
        EXPECT_EQ(bill.cost, c.cost) << c.elapsed << " ms at " << c.hourlyRate;
    }
}

TEST(Billing, OneMinuteCostIsWhatStartingNeeds)
{
    EXPECT_EQ(oneMinuteCost(60), 100);
    EXPECT_EQ(oneMinuteCost(50), 83);
    EXPECT_EQ(oneMinuteCost(1000), 1667);
}

} // namespace
} // namespace kestrova::devbackend
