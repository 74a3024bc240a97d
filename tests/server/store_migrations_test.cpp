// The schema's numbered steps on every engine: each applied once, in order, a failed one rolled
// back, a newer database refused, and a database written before versions were recorded brought
// up to date with nothing lost.
#include "server/make_store.hpp"
#include "server/postgres_connection.hpp"
#include "server/schema_migrations.hpp"
#include "server/sqlite_connection.hpp"
#include "tests/server/store_factories.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrova::server {
namespace {

namespace fs = std::filesystem;

// One empty database of its own; what it needs goes with the last copy.
struct Database {
    std::string db; // a file's path or a connection URI, as the server's --db takes it
    std::shared_ptr<void> owner;
};

std::unique_ptr<SqlConnection> connect(const Database& database)
{
    if (isPostgresURI(database.db))
        return std::make_unique<PostgresConnection>(database.db);
    return std::make_unique<SqliteConnection>(database.db);
}

std::unique_ptr<Store> open(const Database& database)
{
    Config config;
    config.dbPath = database.db;
    return makeStore(config, 4);
}

std::string fixture(const char* name) { return std::string(KESTROVA_SOURCE_DIR) + "/tests/support/fixtures/" + name; }

struct Engine {
    std::string name;
    std::function<Database()> fresh;
    // Writes the fixture the store of before schema versions wrote on this engine.
    std::function<void(const Database&)> writeBeforeVersions;
    // Read from the engine's catalogue: the columns of the machines' primary key, the names of their indexes.
    const char* machinesKeySQL;
    const char* machinesIndexesSQL;
};

void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

Database freshFile()
{
    std::string folder = (fs::temp_directory_path() / "server-migrations-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        throw std::runtime_error("cannot create a folder for the test database");
    return {folder + "/db.sqlite3", std::shared_ptr<void>(nullptr, [folder](void*) { fs::remove_all(folder); })};
}

std::vector<Engine> engines()
{
    std::vector<Engine> engines{{"SqliteFile", freshFile,
        [](const Database& database) { fs::copy_file(fixture("store_before_versions.sqlite3"), database.db); },
        "SELECT name FROM pragma_table_info('machines') WHERE pk > 0",
        "SELECT name FROM pragma_index_list('machines') ORDER BY name"}};
    if (const auto uri = test::testPostgresURI()) {
        engines.push_back({"Postgres",
            [uri = *uri] {
                const auto schema = test::freshPostgresSchema(uri);
                return Database{schema->uri, schema};
            },
            [](const Database& database) {
                std::ifstream script(fixture("store_before_versions.pg.sql"));
                std::stringstream text;
                text << script.rdbuf();
                ASSERT_FALSE(text.str().empty()) << "no fixture";
                PostgresConnection(database.db).exec(text.str());
            },
            "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = "
            "ANY(i.indkey) "
            "WHERE i.indrelid = 'machines'::regclass AND i.indisprimary",
            "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() AND tablename = 'machines' "
            "ORDER BY indexname"});
    }
    return engines;
}

std::vector<std::int64_t> recordedVersions(SqlConnection& db)
{
    std::vector<std::int64_t> versions;
    db.run("SELECT version FROM schema_migrations ORDER BY version", {},
        [&](const SqlRow& row) { versions.push_back(row.integer(0)); });
    return versions;
}

std::vector<std::string> texts(SqlConnection& db, const char* sql)
{
    std::vector<std::string> texts;
    db.run(sql, {}, [&](const SqlRow& row) { texts.push_back(row.text(0)); });
    return texts;
}

std::vector<std::int64_t> knownVersions()
{
    std::vector<std::int64_t> versions;
    for (const auto& migration : schemaMigrations())
        versions.push_back(migration.version);
    return versions;
}

class SchemaMigrations : public ::testing::TestWithParam<Engine> {
protected:
    Database database = GetParam().fresh();
};

TEST_P(SchemaMigrations, EachStepIsAppliedOnceInOrder)
{
    ASSERT_FALSE(knownVersions().empty());
    for (std::size_t i = 1; i < knownVersions().size(); ++i)
        EXPECT_EQ(knownVersions()[i], knownVersions()[i - 1] + 1) << "versions are numbered one after another";

    {
        const auto store = open(database);
    }
    {
        const auto again = open(database);
    }
    const auto db = connect(database);
    EXPECT_EQ(recordedVersions(*db), knownVersions()) << "reopening applies nothing twice";
    EXPECT_EQ(schemaVersion(*db), knownVersions().back());
}

TEST_P(SchemaMigrations, ServersStartingTogetherApplyEachStepOnce)
{
    std::vector<std::string> failures(4);
    {
        std::vector<std::jthread> starts;
        for (auto& failure : failures) {
            starts.emplace_back([&] {
                try {
                    migrate(*connect(database));
                } catch (const SqlError& error) {
                    failure = error.what();
                }
            });
        }
    }
    for (const auto& failure : failures)
        EXPECT_EQ(failure, "");
    EXPECT_EQ(recordedVersions(*connect(database)), knownVersions());
}

TEST_P(SchemaMigrations, AFailedStepIsRolledBackAndTriedAgainAtTheNextStart)
{
    const auto db = connect(database);
    const std::vector<Migration> broken{
        {1, sqlStep("CREATE TABLE first_step (x BIGINT)"), sqlStep("CREATE TABLE first_step (x BIGINT)")},
        {2, sqlStep("CREATE TABLE second_step (x BIGINT); INSERT INTO no_such_table VALUES (1)"),
            sqlStep("CREATE TABLE second_step (x BIGINT); INSERT INTO no_such_table VALUES (1)")},
    };
    EXPECT_THROW(migrate(*db, broken), SqlError);
    EXPECT_EQ(recordedVersions(*db), std::vector<std::int64_t>{1});
    EXPECT_THROW(db->run("SELECT x FROM second_step"), SqlError) << "nothing of the failed step stays";
    db->run("SELECT x FROM first_step");

    const std::vector<Migration> mended{
        broken[0], {2, sqlStep("CREATE TABLE second_step (x BIGINT)"), sqlStep("CREATE TABLE second_step (x BIGINT)")}};
    migrate(*db, mended);
    EXPECT_EQ(recordedVersions(*db), (std::vector<std::int64_t>{1, 2}));
    db->run("SELECT x FROM second_step");
}

TEST_P(SchemaMigrations, ADatabaseOfANewerServerIsRefused)
{
    {
        const auto store = open(database);
    }
    connect(database)->run("INSERT INTO schema_migrations(version, applied_at) VALUES(?, ?)",
        {knownVersions().back() + 1, std::int64_t{0}});
    try {
        open(database);
        ADD_FAILURE() << "opened a database this server would misread";
    } catch (const SqlError& error) {
        EXPECT_NE(std::string(error.what()).find("newer"), std::string::npos) << error.what();
    }
}

// The engines' layouts had drifted apart; whether created now or long ago, they end alike.
TEST_P(SchemaMigrations, MachinesAreKeyedAndIndexedAlikeOnEveryEngine)
{
    const Database fromBefore = GetParam().fresh();
    GetParam().writeBeforeVersions(fromBefore);
    for (const auto& [which, database] : {std::pair{"created now", database}, {"from before versions", fromBefore}}) {
        {
            const auto store = open(database);
        }
        const auto db = connect(database);
        EXPECT_EQ(texts(*db, GetParam().machinesKeySQL), std::vector<std::string>{"seq"}) << which;
        const auto indexes = texts(*db, GetParam().machinesIndexesSQL);
        EXPECT_EQ(std::count(indexes.begin(), indexes.end(), "machines_host"), 1) << which << ": no index by host";
    }
}

// What the fixtures hold, as the store of before schema versions wrote it on either engine.
TEST_P(SchemaMigrations, ADatabaseFromBeforeVersionsKeepsEverything)
{
    GetParam().writeBeforeVersions(database);
    const auto store = open(database);
    EXPECT_EQ(recordedVersions(*connect(database)), knownVersions());

    const auto read = [&](auto query) {
        auto result
            = store->read("test", [&](StoreTransaction& data) -> Result<decltype(query(data))> { return query(data); });
        EXPECT_TRUE(result.ok()) << result.error().message;
        return result.ok() ? std::move(result).value() : decltype(query(std::declval<StoreTransaction&>())){};
    };

    const struct {
        const char* id;
        const char* hostID;
        const char* gpuName;
        std::int64_t vramGb;
        Paise hourlyRate;
        bool listed, rented, paused;
        const char* driverVersion;
        const char* cudaVersion;
        Millis lastHeardAt;
    } machines[] = {
        {"m-listed", "host-a", "RTX 4090", 24, 4550, true, false, false, "550.54", "12.4", 1'799'999'990'000},
        {"m-unlisted", "host-a", "A100", 80, 12000, false, false, false, "", "", 1'799'000'000'000},
        {"m-paused", "host-b", "L4", 24, 3000, true, false, true, "535.1", "12.2", 1'799'999'995'000},
        {"m-rented", "host-b", "H100", 80, 25000, true, true, false, "550.54", "12.4", 1'799'999'998'000},
        {"m-starting", "host-a", "T4", 16, 2999, true, true, false, "", "", 1'799'999'999'000},
    };
    for (const auto& expected : machines) {
        const auto machine = read([&](StoreTransaction& data) { return data.machine(expected.id); });
        ASSERT_TRUE(machine) << expected.id;
        EXPECT_EQ(machine->hostID, expected.hostID) << expected.id;
        EXPECT_EQ(machine->gpuName, expected.gpuName) << expected.id;
        EXPECT_EQ(machine->vramGb, expected.vramGb) << expected.id;
        EXPECT_EQ(machine->hourlyRate, expected.hourlyRate) << expected.id;
        EXPECT_EQ(machine->listed, expected.listed) << expected.id;
        EXPECT_EQ(machine->rented, expected.rented) << expected.id;
        EXPECT_EQ(machine->paused, expected.paused) << expected.id;
        EXPECT_EQ(machine->driverVersion, expected.driverVersion) << expected.id;
        EXPECT_EQ(machine->cudaVersion, expected.cudaVersion) << expected.id;
        EXPECT_EQ(machine->lastHeardAt, expected.lastHeardAt) << expected.id;
    }
    EXPECT_EQ(read([](StoreTransaction& data) { return data.machineTokenHash("m-listed"); }),
        "5f2b3c0c9a5fbd7e1f5c3d2a7a4f8b6e0d9c1b2a3f4e5d6c7b8a9f0e1d2c3b4a");
    EXPECT_FALSE(read([](StoreTransaction& data) { return data.machineTokenHash("m-paused"); }));

    const auto ended = read([](StoreTransaction& data) { return data.rental("r-ended"); });
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->renterID, "renter-1");
    EXPECT_EQ(ended->machineID, "m-unlisted");
    EXPECT_EQ(ended->hourlyRate, 12000);
    EXPECT_EQ(ended->startedAt, 1'799'000'000'000);
    EXPECT_EQ(ended->readyAt, 1'799'000'060'000);
    EXPECT_TRUE(ended->ended);
    EXPECT_EQ(ended->endedAt, 1'799'000'660'000);
    EXPECT_EQ(ended->bill.minutes, 10);
    EXPECT_EQ(ended->bill.cost, 2000);
    EXPECT_EQ(ended->endReason, EndReason::walletEmpty);

    const auto running = read([](StoreTransaction& data) { return data.runningRentalOn("m-rented"); });
    ASSERT_TRUE(running);
    EXPECT_EQ(running->id, "r-running");
    EXPECT_FALSE(running->ended);
    EXPECT_EQ(running->readyAt, 1'799'999'030'000);
    EXPECT_EQ(running->maxMinutes, 240);
    EXPECT_EQ(running->idleMinutes, 30);
    EXPECT_EQ(running->lastActivityAt, 1'799'999'500'000);
    const auto starting = read([](StoreTransaction& data) { return data.runningRentalOf("renter-2"); });
    ASSERT_TRUE(starting);
    EXPECT_EQ(starting->id, "r-starting");
    EXPECT_FALSE(starting->readyAt);
    EXPECT_FALSE(starting->maxMinutes);
    EXPECT_EQ(read([](StoreTransaction& data) { return data.runningRentals().size(); }), 2u);
    EXPECT_EQ(read([](StoreTransaction& data) { return data.endedRentalsHostedBy("host-a").size(); }), 1u);
    EXPECT_EQ(
        read([](StoreTransaction& data) { return data.rentalAddress("r-running"); }), "https://w.example/?token=live");
    EXPECT_EQ(
        read([](StoreTransaction& data) { return data.rentalAddress("r-ended"); }), "https://old.example/?token=gone");

    for (const auto& [user, balance] :
        {std::pair{"renter-1", 48000}, {"renter-2", 500}, {"host-a", 2000}, {"host-b", 0}})
        EXPECT_EQ(read([&, user = user](StoreTransaction& data) { return data.balance(user); }), balance) << user;
    const auto order = read([](StoreTransaction& data) { return data.order("order_open"); });
    ASSERT_TRUE(order);
    EXPECT_EQ(order->userID, "renter-2");
    EXPECT_EQ(order->amount, 10000);
    const auto unpaid = read([](StoreTransaction& data) { return data.unpaidOrders(0); });
    ASSERT_EQ(unpaid.size(), 1u);
    EXPECT_EQ(unpaid[0].id, "order_open") << "order_paid has its payment";
    EXPECT_EQ(read([](StoreTransaction& data) { return data.orderPaidBy("pay_1"); }), "order_paid");
    const auto topUps = read([](StoreTransaction& data) { return data.topUpsOf("renter-1"); });
    ASSERT_EQ(topUps.size(), 1u);
    EXPECT_EQ(topUps[0].amount, 50000);
    EXPECT_EQ(topUps[0].at, 1'798'000'100'000);

    // Written to after: a new machine comes last in the list, and the keys still hold.
    const auto added = store->write("test", [](StoreTransaction& data) -> Result<> {
        data.addMachine({"m-new", "host-c", "RTX 3090", 24, 2000, true, false, "", "", 1'800'000'000'000});
        data.addRental({"r-new", "renter-3", "m-listed", 4550, 1'800'000'000'000});
        data.credit("renter-2", 100);
        return {};
    });
    ASSERT_TRUE(added.ok()) << added.error().message;
    const auto listing = read([](StoreTransaction& data) { return data.offeredMachines({.heardAfter = INT64_MIN}); });
    std::vector<std::string> ids;
    for (const auto& machine : listing)
        ids.push_back(machine.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"m-new"})) << "the paused machine is not offered, nor the rented one";
    EXPECT_EQ(read([](StoreTransaction& data) { return data.balance("renter-2"); }), 600);

    const std::function<void(StoreTransaction&)> refused[] = {
        [](StoreTransaction& data) {
            data.addRental({"r-second", "renter-4", "m-rented", 25000, 1'800'000'000'000});
        },
        [](StoreTransaction& data) {
            data.addRental({"r-nowhere", "renter-5", "no-such-machine", 1, 1});
        },
        [](StoreTransaction& data) { data.setMachineTokenHash("no-such-machine", "hash"); },
        [](StoreTransaction& data) {
            data.addMachine({"m-listed", "host-z", "T4", 16, 1, true, false, "", "", 0});
        },
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        const auto done = store->write("test", [&](StoreTransaction& data) -> Result<> {
            refused[i](data);
            return {};
        });
        EXPECT_FALSE(done.ok()) << "write " << i << " broke a key the schema holds";
    }
    // A second payment of a paid order is kept out by the key, not recorded.
    const auto second = store->write("test", [](StoreTransaction& data) -> Result<bool> {
        return data.addPayment({"pay_2", "order_paid", "renter-1", 50000}, 0);
    });
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_FALSE(second.value());
    EXPECT_EQ(read([](StoreTransaction& data) { return data.topUpsOf("renter-1"); }).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, SchemaMigrations, ::testing::ValuesIn(engines()),
    [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

} // namespace
} // namespace kestrova::server
