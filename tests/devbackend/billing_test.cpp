#include "devbackend/billing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace kestrova::devbackend {
namespace {

// The table the page's runway test reads too (tests/support/billing_cases.json), so the page's
// "so far" and the backend's bill cannot drift apart.
TEST(Billing, WholeMinutesRoundedUpAtLeastOneCostToThePaisa)
{
    std::ifstream file(KESTROVA_BILLING_CASES);
    ASSERT_TRUE(file) << KESTROVA_BILLING_CASES;
    const auto cases = nlohmann::json::parse(file).at("cases");
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto elapsed = c.at("elapsed_ms").get<Millis>();
        const auto hourlyRate = c.at("hourly_rate").get<double>();
        const Bill bill = billFor(elapsed, hourlyRate);
        EXPECT_EQ(bill.minutes, c.at("minutes").get<std::int64_t>()) << c.dump();
        EXPECT_EQ(bill.cost, c.at("cost_paise").get<Paise>()) << c.dump();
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
