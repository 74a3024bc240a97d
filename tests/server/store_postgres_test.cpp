// The store on a PostgreSQL database from an earlier version: opening it brings its schema up to
// date without changing what its data means. Needs KESTROVA_TEST_POSTGRES.
#include "server/make_store.hpp"
#include "server/marketplace_rules.hpp"
#include "server/postgres_connection.hpp"
#include "tests/server/store_factories.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kestrova::server {
namespace {

std::unique_ptr<Store> storeAt(const std::string& uri, std::size_t connections)
{
    Config config;
    config.dbPath = uri;
    return makeStore(config, connections);
}

// The layout the store wrote before schema versions, with some data of its own.
void writeLayoutBeforeVersions(const std::string& uri)
{
    std::ifstream script(KESTROVA_SOURCE_DIR "/tests/support/fixtures/store_before_versions.pg.sql");
    ASSERT_TRUE(script) << "no fixture";
    std::stringstream text;
    text << script.rdbuf();
    PostgresConnection(uri).exec(text.str());
}

TEST(PostgresStoreSchema, MachinesFromBeforePausingAreNotPausedAndKeepTheirRecord)
{
    const auto uri = test::testPostgresURI();
    if (!uri)
        GTEST_SKIP() << "KESTROVA_TEST_POSTGRES is not set";
    const auto schema = test::freshPostgresSchema(*uri);
    PostgresConnection(schema->uri).exec(R"SQL(
        CREATE TABLE machines (seq BIGINT GENERATED ALWAYS AS IDENTITY UNIQUE, id TEXT PRIMARY KEY,
            host_id TEXT NOT NULL, gpu_name TEXT NOT NULL, vram_gb BIGINT NOT NULL,
            hourly_rate_paise BIGINT NOT NULL, listed BOOLEAN NOT NULL DEFAULT TRUE,
            driver_version TEXT NOT NULL DEFAULT '', cuda_version TEXT NOT NULL DEFAULT '',
            last_heard_at BIGINT NOT NULL);
        INSERT INTO machines(id, host_id, gpu_name, vram_gb, hourly_rate_paise, last_heard_at)
            VALUES ('m1', 'host', 'A100', 80, 12000, 1800000000000);
    )SQL");

    const auto store = storeAt(schema->uri, 2);
    MarketplaceRules rules(*store, [] { return Millis{1'800'000'001'000}; });
    const auto offered = rules.offeredMachines();
    ASSERT_TRUE(offered.ok()) << offered.error().message;
    ASSERT_EQ(offered.value().size(), 1u) << "paused machines are not offered";
    EXPECT_EQ(offered.value()[0].machine.id, "m1");

    ASSERT_TRUE(rules.pauseMachine("m1", true).ok());
    EXPECT_TRUE(rules.offeredMachines().value().empty());
    const auto reopened = storeAt(schema->uri, 1); // opened again on a database that has it
    MarketplaceRules again(*reopened, [] { return Millis{1'800'000'002'000}; });
    EXPECT_TRUE(again.offeredMachines().value().empty()) << "a pause outlives the process";
}

TEST(PostgresStoreSchema, OlderDatabasesGainTheRentersStopChoices)
{
    const auto server = test::testPostgresURI();
    if (!server)
        GTEST_SKIP() << "KESTROVA_TEST_POSTGRES names no PostgreSQL server";
    const auto schema = test::freshPostgresSchema(*server);
    writeLayoutBeforeVersions(schema->uri);
    {
        // The database as it was before renters chose when to stop, with a rental running.
        PostgresConnection old(schema->uri);
        old.exec("ALTER TABLE rentals DROP COLUMN max_minutes, DROP COLUMN idle_minutes, DROP COLUMN last_activity_at");
        old.exec("INSERT INTO machines(id, host_id, gpu_name, vram_gb, hourly_rate_paise, last_heard_at) "
                 "VALUES ('m1', 'host', 'A100', 80, 6000, 0)");
        old.exec("INSERT INTO rentals(id, renter_id, machine_id, hourly_rate_paise, started_at, ready_at) "
                 "VALUES ('r1', 'renter', 'm1', 6000, 1000, 2000)");
    }
    const auto reopened = storeAt(schema->uri, 1);
    auto done = reopened->write("test", [](StoreTransaction& data) -> Result<> {
        data.setRentalActivity("r1", 5'000);
        return {};
    });
    ASSERT_TRUE(done.ok()) << done.error().message;
    const auto rental
        = reopened->read("test", [](StoreTransaction& data) -> Result<Rental> { return *data.rental("r1"); });
    ASSERT_TRUE(rental.ok()) << rental.error().message;
    EXPECT_FALSE(rental.value().maxMinutes) << "it runs until stopped, as it did";
    EXPECT_FALSE(rental.value().idleMinutes);
    EXPECT_EQ(rental.value().lastActivityAt, 5'000);
    EXPECT_EQ(rental.value().readyAt, 2'000);
}

} // namespace
} // namespace kestrova::server
