// PostgresStore on a database from an earlier version: opening it brings its schema up to date
// without changing what its data means. Needs KESTROVA_TEST_POSTGRES.
#include "server/marketplace_rules.hpp"
#include "server/postgres_connection.hpp"
#include "server/store_postgres.hpp"
#include "tests/server/store_factories.hpp"

#include <gtest/gtest.h>

namespace kestrova::server {
namespace {

TEST(PostgresStoreSchema, MachinesFromBeforePausingAreNotPausedAndKeepTheirRecord)
{
    const auto uri = test::testPostgresURI();
    if (!uri)
        GTEST_SKIP() << "KESTROVA_TEST_POSTGRES is not set";
    const auto schema = test::freshPostgresSchema(*uri);
    PgConnection(schema->uri).exec(R"SQL(
        CREATE TABLE machines (seq BIGINT GENERATED ALWAYS AS IDENTITY UNIQUE, id TEXT PRIMARY KEY,
            host_id TEXT NOT NULL, gpu_name TEXT NOT NULL, vram_gb BIGINT NOT NULL,
            hourly_rate_paise BIGINT NOT NULL, listed BOOLEAN NOT NULL DEFAULT TRUE,
            driver_version TEXT NOT NULL DEFAULT '', cuda_version TEXT NOT NULL DEFAULT '',
            last_heard_at BIGINT NOT NULL);
        INSERT INTO machines(id, host_id, gpu_name, vram_gb, hourly_rate_paise, last_heard_at)
            VALUES ('m1', 'host', 'A100', 80, 12000, 1800000000000);
    )SQL");

    PostgresStore store(schema->uri, 2);
    MarketplaceRules rules(store, [] { return Millis{1'800'000'001'000}; });
    const auto offered = rules.offeredMachines();
    ASSERT_TRUE(offered.ok()) << offered.failure().message;
    ASSERT_EQ(offered.value().size(), 1u);
    EXPECT_EQ(offered.value()[0].machine.id, "m1");
    EXPECT_FALSE(offered.value()[0].machine.paused);

    ASSERT_TRUE(rules.pauseMachine("m1", true).ok());
    EXPECT_TRUE(rules.offeredMachines().value().empty());
    PostgresStore reopened(schema->uri, 1); // the upgrade runs again on a database that has it
    MarketplaceRules again(reopened, [] { return Millis{1'800'000'002'000}; });
    EXPECT_TRUE(again.offeredMachines().value().empty()) << "a pause outlives the process";
}

} // namespace
} // namespace kestrova::server
