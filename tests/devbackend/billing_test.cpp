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

TEST(Billing, MinutesCoveredIsTheMostMinutesWhoseCostFits)
{
    struct Case {
        Paise balance;
        double hourlyRate;
        std::int64_t minutes;
    };
    const Case cases[] = {
        {1000, 60, 10},
        {999, 60, 9},
        {99, 60, 0},
        {0, 60, 0},
        {-500, 60, 0},
        {250, 50, 3}, // 3 minutes cost 250 paise, 4 cost 333
        {249, 50, 2},
        {0, 0.25, 1}, // a minute at 0.41 paise bills nothing; two bill one paisa
        {1'000'000, 0.01, 60'000'029}, // a minute costs a sixtieth of a paisa
        {500'000, 99.99, 3000},
    };
    for (const auto& c : cases) {
        const auto minutes = minutesCovered(c.balance, c.hourlyRate);
        EXPECT_EQ(minutes, c.minutes) << c.balance << " paise at " << c.hourlyRate;
        if (minutes > 0) {
            EXPECT_LE(billFor(minutes * 60'000, c.hourlyRate).cost, c.balance);
        }
        EXPECT_GT(billFor((minutes + 1) * 60'000, c.hourlyRate).cost, std::max<Paise>(c.balance, 0));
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
