#include "server/make_store.hpp"

#include "server/store_postgres.hpp"
#include "server/store_sqlite.hpp"

#include <filesystem>

namespace kestrova::server {

bool isPostgresURI(std::string_view db) { return db.starts_with("postgresql://") || db.starts_with("postgres://"); }

std::unique_ptr<Store> makeStore(const Config& config, std::size_t connections)
{
    if (isPostgresURI(config.dbPath))
        return std::make_unique<PostgresStore>(config.dbPath, connections);
    if (config.dbPath != ":memory:") {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(config.dbPath).parent_path(), ec);
    }
    return std::make_unique<SqliteStore>(config.dbPath, connections);
}

} // namespace kestrova::server
