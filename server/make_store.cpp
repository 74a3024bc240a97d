#include "server/make_store.hpp"

#include "server/postgres_connection.hpp"
#include "server/sql_store.hpp"
#include "server/sqlite_connection.hpp"

#include <filesystem>

namespace kestrova::server {

namespace {

std::unique_ptr<Store> postgresStore(const std::string& uri, std::size_t connections, Millis limit)
{
    if (const auto checked = checkPostgresURI(uri); !checked)
        throw SqlError("bad database URI: " + checked.error().message);
    try {
        return std::make_unique<SqlStore>(
            [uri, limit] { return std::make_unique<PostgresConnection>(uri, std::chrono::milliseconds(limit)); },
            connections, true, std::chrono::milliseconds(limit));
    } catch (const SqlError& error) {
        throw SqlError(std::string("cannot open the database: ") + error.what(), error.failure());
    }
}

std::unique_ptr<Store> sqliteStore(const std::string& path, std::size_t connections, Millis limit)
{
    if (path == ":memory:") {
        // Separate connections to ":memory:" would be separate databases.
        connections = 1;
    } else {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    }
    // One process owns the file.
    return std::make_unique<SqlStore>(
        [path] { return std::make_unique<SqliteConnection>(path); }, connections, false, std::chrono::milliseconds(limit));
}

} // namespace

bool isPostgresURI(std::string_view db) { return db.starts_with("postgresql://") || db.starts_with("postgres://"); }

std::unique_ptr<Store> makeStore(const Config& config, std::size_t connections)
{
    return isPostgresURI(config.dbPath) ? postgresStore(config.dbPath, connections, config.dbTimeLimit)
                                        : sqliteStore(config.dbPath, connections, config.dbTimeLimit);
}

} // namespace kestrova::server
