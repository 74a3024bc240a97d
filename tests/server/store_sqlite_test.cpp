// The store on an SQLite file, as the server runs it; the rules on it are tested with every store.
#include "server/make_store.hpp"
#include "server/marketplace_rules.hpp"
#include "server/sqlite_connection.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace kestrova::server {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<Store> storeAt(const fs::path& path)
{
    Config config;
    config.dbPath = path.string();
    return makeStore(config, 2);
}

class SqliteStoreFile : public ::testing::Test {
protected:
    fs::path path = fs::temp_directory_path()
        / ("server-store-" + std::to_string(::getpid()) + "-"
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
        const auto store = storeAt(path);
        MarketplaceRules rules(*store, clock);
        machine = rules.registerMachine({"host", "A100", 80, 12000}).value().id;
        auto order = rules.recordOrder({"order_1", "user", 5000}).value();
        ASSERT_TRUE(rules.creditPayment({"pay_1", order.id, "user", 5000}).ok());
    }
    const auto reopened = storeAt(path);
    MarketplaceRules rules(*reopened, clock);
    EXPECT_EQ(rules.balance("user").value(), 5000);
    auto list = rules.offeredMachines().value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].machine.id, machine);
    EXPECT_EQ(list[0].machine.gpuName, "A100");
    EXPECT_EQ(list[0].machine.vramGb, 80);
    EXPECT_EQ(list[0].machine.hourlyRate, 12000);
}

// A file written before hosts were heard from and rentals were billed from their address.
TEST_F(SqliteStoreFile, OlderFilesKeepTheirMeaning)
{
    {
        SqliteConnection old(path.string());
        old.exec(R"SQL(
            CREATE TABLE users (id TEXT PRIMARY KEY, balance INTEGER NOT NULL DEFAULT 0);
            CREATE TABLE machines (seq INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, host_id TEXT NOT NULL,
                gpu_name TEXT NOT NULL, vram_gb INTEGER NOT NULL, hourly_rate REAL NOT NULL,
                listed INTEGER NOT NULL DEFAULT 1);
            CREATE TABLE rentals (id TEXT PRIMARY KEY, renter_id TEXT NOT NULL, machine_id TEXT NOT NULL,
                hourly_rate REAL NOT NULL, started_at INTEGER NOT NULL, ended_at INTEGER, minutes INTEGER,
                cost INTEGER);
            CREATE TABLE rental_addresses (rental_id TEXT PRIMARY KEY, url TEXT NOT NULL);
            INSERT INTO users VALUES ('renter', 4000), ('host', 1000);
            INSERT INTO machines(id, host_id, gpu_name, vram_gb, hourly_rate) VALUES
                ('m1', 'host', 'A100', 80, 120), ('m2', 'host', 'L4', 24, 60), ('m3', 'host', 'T4', 16, 29.99);
            INSERT INTO rentals VALUES ('ended', 'renter', 'm1', 120, 1000, 301000, 5, 1000),
                ('with-address', 'renter', 'm2', 60, 2000, NULL, NULL, NULL),
                ('without', 'other', 'm3', 29.99, 3000, NULL, NULL, NULL);
            INSERT INTO rental_addresses VALUES ('ended', 'https://a.example'), ('with-address', 'https://b.example');
        )SQL");
    }
    const auto opened = storeAt(path);
    auto& store = *opened;
    auto read = store.read("test", [](StoreTransaction& data) -> Result<std::vector<Rental>> {
        return std::vector<Rental>{*data.rental("ended"), *data.rental("with-address"), *data.rental("without")};
    });
    ASSERT_TRUE(read.ok()) << read.error().message;
    const auto& rentals = read.value();
    EXPECT_EQ(rentals[0].endReason, EndReason::stopped);
    EXPECT_EQ(rentals[0].bill.cost, 1000);
    EXPECT_EQ(rentals[1].readyAt, 2000) << "billed from its start, as it was";
    EXPECT_FALSE(rentals[2].readyAt) << "without an address it is not ready";
    EXPECT_EQ(rentals[2].hourlyRate, 2999) << "rupee rates become paise";
    for (const auto& rental : rentals) {
        EXPECT_FALSE(rental.maxMinutes) << rental.id << " runs until stopped, as it did";
        EXPECT_FALSE(rental.idleMinutes) << rental.id;
        EXPECT_FALSE(rental.lastActivityAt) << rental.id;
    }
    const auto heard = store.read("test", [](StoreTransaction& data) -> Result<Millis> {
        return data.machine("m1")->lastHeardAt;
    });
    EXPECT_LE(std::abs(heard.value() - systemClock()), 60'000) << "machines count as heard from when the file opens";
    EXPECT_FALSE(store.read("test", [](StoreTransaction& data) -> Result<bool> { return data.machine("m3")->paused; })
                     .value())
        << "machines from before owners could pause them are not paused";

    // Under the rules the running rentals then end as they would have: the one with an address when
    // its wallet ran dry, 40 minutes after its start; the other at the ready limit.
    MarketplaceRules rules(store, systemClock);
    const auto entries = rules.ledger("renter").value();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].endReason, EndReason::walletEmpty);
    EXPECT_EQ(entries[0].at, 2000 + 40 * 60'000);
    EXPECT_EQ(entries[0].amount, -4000);
    EXPECT_EQ(entries[1].endReason, EndReason::stopped);
    EXPECT_EQ(entries[1].amount, -1000);
    EXPECT_EQ(rules.ledger("other").value().at(0).endReason, EndReason::notReady);
    EXPECT_EQ(rules.balance("renter").value(), 0);
    EXPECT_EQ(rules.balance("host").value(), 5000);
}

TEST_F(SqliteStoreFile, MakeStoreCreatesTheFoldersOfTheFile)
{
    const fs::path folder = path.string() + ".d";
    Config config;
    config.dbPath = (folder / "nested" / "db.sqlite3").string();
    auto store = makeStore(config, 2);
    MarketplaceRules rules(*store, systemClock);
    EXPECT_TRUE(rules.registerMachine({"host", "A100", 80, 12000}).ok());
    EXPECT_TRUE(fs::exists(config.dbPath));
    store.reset();
    fs::remove_all(folder);
}

} // namespace
} // namespace kestrova::server
