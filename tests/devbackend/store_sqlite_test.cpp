// SqliteStore on a file with several connections, as the server runs it.
#include "devbackend/store_sqlite.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <latch>
#include <thread>
#include <unistd.h>

namespace kestrova::devbackend {
namespace {

namespace fs = std::filesystem;

class SqliteStoreFile : public ::testing::Test {
protected:
    fs::path path = fs::temp_directory_path()
        / ("devbackend-store-" + std::to_string(::getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".sqlite3");
    void TearDown() override
    {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(path.string() + suffix);
    }
};

TEST_F(SqliteStoreFile, RacingStartsOnOneMachineHaveOneWinner)
{
    constexpr int renters = 8;
    SqliteStore store(path.string(), renters);
    for (int i = 0; i < renters; ++i) {
        const std::string user = "renter" + std::to_string(i);
        auto order = store.createOrder(user, 100'000, 0);
        ASSERT_TRUE(order.ok());
        ASSERT_TRUE(store.recordPayment({"pay_" + user, order.value().id, user, 100'000}, 0).ok());
    }
    for (int round = 0; round < 30; ++round) {
        auto machine = store.registerMachine({"host", "GPU", 8, 60});
        ASSERT_TRUE(machine.ok());
        std::latch ready(renters);
        std::vector<std::optional<Result<std::string>>> results(renters);
        {
            std::vector<std::jthread> threads;
            for (int i = 0; i < renters; ++i) {
                threads.emplace_back([&, i] {
                    ready.arrive_and_wait();
                    results[i].emplace(store.startRental("renter" + std::to_string(i), machine.value(), 1000));
                });
            }
        }
        std::vector<int> winners;
        for (int i = 0; i < renters; ++i) {
            if (results[i]->ok())
                winners.push_back(i);
            else
                EXPECT_EQ(results[i]->failure().kind, FailureKind::conflict) << results[i]->failure().message;
        }
        ASSERT_EQ(winners.size(), 1u) << "round " << round;
        const int winner = winners.front();
        ASSERT_TRUE(
            store.stopRental("renter" + std::to_string(winner), results[winner]->value(), machine.value(), 2000).ok());
    }
}

TEST_F(SqliteStoreFile, DataOutlivesTheStore)
{
    std::string machine;
    {
        SqliteStore store(path.string(), 2);
        machine = store.registerMachine({"host", "A100", 80, 120}).value();
        auto order = store.createOrder("user", 5000, 0).value();
        ASSERT_TRUE(store.recordPayment({"pay_1", order.id, "user", 5000}, 0).ok());
    }
    SqliteStore reopened(path.string(), 2);
    EXPECT_EQ(reopened.balance("user").value(), 5000);
    auto list = reopened.listMachines().value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, machine);
    EXPECT_EQ(list[0].gpuName, "A100");
    EXPECT_EQ(list[0].vramGb, 80);
    EXPECT_EQ(list[0].hourlyRate, 120);
}

} // namespace
} // namespace kestrova::devbackend
