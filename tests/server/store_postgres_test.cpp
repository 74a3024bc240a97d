// PostgresStore on a database written before a column existed: the schema gains it at start.
#include "server/postgres_connection.hpp"
#include "server/store_postgres.hpp"
#include "tests/server/store_factories.hpp"

#include <gtest/gtest.h>

namespace kestrova::server {
namespace {

TEST(PostgresStoreSchema, OlderDatabasesGainTheRentersStopChoices)
{
    const auto server = test::testPostgresURI();
    if (!server)
        GTEST_SKIP() << "KESTROVA_TEST_POSTGRES names no PostgreSQL server";
    const auto schema = test::freshPostgresSchema(*server);
    { PostgresStore created(schema->uri, 1); }
    {
        // The database as it was before renters chose when to stop, with a rental running.
        PgConnection old(schema->uri);
        old.exec("ALTER TABLE rentals DROP COLUMN max_minutes, DROP COLUMN idle_minutes, DROP COLUMN last_activity_at");
        old.exec("INSERT INTO machines(id, host_id, gpu_name, vram_gb, hourly_rate_paise, last_heard_at) "
                 "VALUES ('m1', 'host', 'A100', 80, 6000, 0)");
        old.exec("INSERT INTO rentals(id, renter_id, machine_id, hourly_rate_paise, started_at, ready_at) "
                 "VALUES ('r1', 'renter', 'm1', 6000, 1000, 2000)");
    }
    PostgresStore reopened(schema->uri, 1);
    auto done = reopened.write("test", [](StoreTransaction& data) -> Result<Done> {
        data.setRentalActivity("r1", 5'000);
        return Done{};
    });
    ASSERT_TRUE(done.ok()) << done.failure().message;
    const auto rental = reopened.read("test", [](StoreTransaction& data) -> Result<Rental> { return *data.rental("r1"); });
    ASSERT_TRUE(rental.ok()) << rental.failure().message;
    EXPECT_FALSE(rental.value().maxMinutes) << "it runs until stopped, as it did";
    EXPECT_FALSE(rental.value().idleMinutes);
    EXPECT_EQ(rental.value().lastActivityAt, 5'000);
    EXPECT_EQ(rental.value().readyAt, 2'000);
}

} // namespace
} // namespace kestrova::server
