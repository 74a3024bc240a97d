#include "tests/server/store_factories.hpp"

#include "server/make_store.hpp"
#include "server/postgres_connection.hpp"
#include "server/random_id.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kestrova::server::test {

namespace {

namespace fs = std::filesystem;

std::unique_ptr<Store> storeAt(const std::string& db, std::size_t connections)
{
    Config config;
    config.dbPath = db;
    return makeStore(config, connections);
}

// A database file in a folder of its own, removed with the store; several connections, as the server runs.
std::shared_ptr<Store> storeInFreshFile()
{
    std::string folder = (fs::temp_directory_path() / "server-store-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        throw std::runtime_error("cannot create a folder for the test database");
    return {storeAt(folder + "/db.sqlite3", 8).release(), [folder](Store* store) {
                delete store;
                fs::remove_all(folder);
            }};
}

} // namespace

std::optional<std::string> testPostgresURI()
{
    const char* uri = std::getenv("KESTROVA_TEST_POSTGRES");
    return uri && *uri ? std::optional<std::string>(uri) : std::nullopt;
}

std::shared_ptr<FreshPostgresSchema> freshPostgresSchema(const std::string& uri)
{
    auto name = randomID("test_", 16);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    PostgresConnection(uri).exec(("CREATE SCHEMA " + name).c_str());
    const char* joint = uri.find('?') == std::string::npos ? "?" : "&";
    return std::shared_ptr<FreshPostgresSchema>(
        new FreshPostgresSchema{name, uri + joint + "options=-csearch_path%3D" + name}, [uri, name](FreshPostgresSchema* schema) {
            delete schema;
            PostgresConnection(uri).exec(("DROP SCHEMA " + name + " CASCADE").c_str());
        });
}

std::vector<StoreFactory> storeFactories()
{
    std::vector<StoreFactory> factories{
        {"SqliteMemory", [] { return storeAt(":memory:", 1); }},
        {"SqliteFile", storeInFreshFile},
    };
    // Only where a server is given: scripts/test.sh starts one.
    if (const auto uri = testPostgresURI()) {
        factories.push_back({"Postgres", [uri = *uri] {
                                 auto schema = freshPostgresSchema(uri);
                                 return std::shared_ptr<Store>(storeAt(schema->uri, 8).release(),
                                     [schema](Store* store) { delete store; });
                             }});
    }
    return factories;
}

std::string storeName(const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; }

void PrintTo(const StoreFactory& factory, std::ostream* out) { *out << factory.name; }

} // namespace kestrova::server::test
