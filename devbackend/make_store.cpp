#include "devbackend/make_store.hpp"

#include "devbackend/store_sqlite.hpp"

#include <filesystem>

namespace kestrova::devbackend {

std::unique_ptr<Store> makeStore(const Config& config, std::size_t connections)
{
    if (config.dbPath != ":memory:") {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(config.dbPath).parent_path(), ec);
    }
    return std::make_unique<SqliteStore>(config.dbPath, connections);
}

} // namespace kestrova::devbackend
