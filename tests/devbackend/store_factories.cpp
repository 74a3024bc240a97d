#include "tests/devbackend/store_factories.hpp"

#include "devbackend/make_store.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kestrova::devbackend::test {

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
    std::string folder = (fs::temp_directory_path() / "devbackend-store-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        throw std::runtime_error("cannot create a folder for the test database");
    return {storeAt(folder + "/db.sqlite3", 8).release(), [folder](Store* store) {
                delete store;
                fs::remove_all(folder);
            }};
}

} // namespace

std::vector<StoreFactory> storeFactories()
{
    return {
        {"SqliteMemory", [] { return storeAt(":memory:", 1); }},
        {"SqliteFile", storeInFreshFile},
    };
}

std::string storeName(const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; }

} // namespace kestrova::devbackend::test
