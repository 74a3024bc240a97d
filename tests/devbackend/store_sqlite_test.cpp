// SqliteStore on a file, as the server runs it; the rules on it are tested with every store.
#include "devbackend/make_store.hpp"
#include "devbackend/marketplace_rules.hpp"
#include "devbackend/store_sqlite.hpp"

#include <gtest/gtest.h>

#include <filesystem>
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

TEST_F(SqliteStoreFile, DataOutlivesTheStore)
{
    const Clock clock = [] { return Millis{1'800'000'000'000}; };
    std::string machine;
    {
        SqliteStore store(path.string(), 2);
        MarketplaceRules rules(store, clock);
        machine = rules.registerMachine({"host", "A100", 80, 120}).value().id;
        auto order = rules.createOrder("user", 5000).value();
        ASSERT_TRUE(rules.creditPayment({"pay_1", order.id, "user", 5000}).ok());
    }
    SqliteStore reopened(path.string(), 2);
    MarketplaceRules rules(reopened, clock);
    EXPECT_EQ(rules.balance("user").value(), 5000);
    auto list = rules.offeredMachines().value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, machine);
    EXPECT_EQ(list[0].gpuName, "A100");
    EXPECT_EQ(list[0].vramGb, 80);
    EXPECT_EQ(list[0].hourlyRate, 120);
}

TEST_F(SqliteStoreFile, MakeStoreCreatesTheFoldersOfTheFile)
{
    const fs::path folder = path.string() + ".d";
    Config config;
    config.dbPath = (folder / "nested" / "db.sqlite3").string();
    auto store = makeStore(config, 2);
    MarketplaceRules rules(*store, systemClock);
    EXPECT_TRUE(rules.registerMachine({"host", "A100", 80, 120}).ok());
    EXPECT_TRUE(fs::exists(config.dbPath));
    store.reset();
    fs::remove_all(folder);
}

} // namespace
} // namespace kestrova::devbackend
