#pragma once
// The marketplace rules over a fresh store of each kind, with a clock the tests move, and the
// steps the suites of the rules share.

#include "server/marketplace_rules.hpp"
#include "server/random_id.hpp"
#include "tests/server/store_factories.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrova::server::test {

constexpr Millis second = 1'000;
constexpr Millis minute = 60'000;
constexpr Millis day = 86'400'000;

template<class T>::testing::AssertionResult refused(const Result<T>& result, ErrorKind kind, std::string_view text)
{
    if (result.ok())
        return ::testing::AssertionFailure() << "succeeded";
    if (result.error().kind != kind || result.error().message != text) {
        return ::testing::AssertionFailure()
            << "failed with kind " << static_cast<int>(result.error().kind) << ": " << result.error().message;
    }
    return ::testing::AssertionSuccess();
}

class RulesFixture : public ::testing::TestWithParam<StoreFactory> {
protected:
    explicit RulesFixture(RentalLimits limits) : rules(*store, [this] { return now; }, limits) { }

    std::shared_ptr<Store> store = GetParam().make();
    Millis now = 1'800'000'000'000;
    MarketplaceRules rules;

    std::string listMachine(const std::string& host, Paise hourlyRate = 6000) // per hour
    {
        auto machine = rules.registerMachine({host, "RTX 4090", 24, hourlyRate});
        EXPECT_TRUE(machine.ok()) << machine.error().message;
        return machine.ok() ? machine.value().id : std::string();
    }

    void topUp(const std::string& user, Paise amount)
    {
        auto order = rules.recordOrder({randomID("order_", 14), user, amount});
        ASSERT_TRUE(order.ok()) << order.error().message;
        const auto& id = order.value().id;
        ASSERT_TRUE(rules.creditPayment({"pay_" + id.substr(6), id, user, amount}).ok());
    }

    // A rental whose workspace is not ready yet.
    std::string start(const std::string& renter, const std::string& machine)
    {
        auto rental = rules.startRental(renter, machine);
        EXPECT_TRUE(rental.ok()) << rental.error().message;
        return rental.ok() ? rental.value() : std::string();
    }

    // The host's agent reports the workspace address: the rental is ready from now.
    void ready(const std::string& machine)
    {
        auto reported = rules.setConnectionURL(machine, "https://w.example/?token=t");
        EXPECT_TRUE(reported.ok()) << reported.error().message;
    }

    // A rental whose workspace is ready at once.
    std::string rent(const std::string& renter, const std::string& machine)
    {
        const auto rental = start(renter, machine);
        ready(machine);
        return rental;
    }

    Paise balance(const std::string& user) { return rules.balance(user).value(); }
    std::string status(const std::string& machine)
    {
        auto status = rules.machineStatus(machine);
        return status.ok() ? status.value() : status.error().message;
    }
    bool rents(const std::string& renter) { return rules.activeRental(renter).value().has_value(); }

    // Moves the clock on by `duration` while the hosts of `polling` keep polling, every 10 s and at
    // the end, as agents do (every 3 s) well within the silence limit.
    void pass(Millis duration, const std::vector<std::string>& polling)
    {
        const Millis end = now + duration;
        while (now < end) {
            now = std::min(now + 10'000, end);
            for (const auto& machine : polling)
                EXPECT_TRUE(rules.machineStatus(machine).ok()) << machine;
        }
    }
};

// Runs `work(i)` for i in [0, runners) on threads of their own, started together at a latch.
template<class Work> void race(int runners, Work work)
{
    std::latch ready(runners);
    std::vector<std::jthread> threads;
    for (int i = 0; i < runners; ++i) {
        threads.emplace_back([&, i] {
            ready.arrive_and_wait();
            work(i);
        });
    }
}

} // namespace kestrova::server::test
