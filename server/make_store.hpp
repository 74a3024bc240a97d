#pragma once
// Chooses and opens the store one backend instance keeps its data in.

#include "server/config.hpp"
#include "server/store.hpp"

#include <cstddef>
#include <memory>
#include <string_view>

namespace kestrova::server {

// A PostgreSQL connection URI (postgresql://… or postgres://…) rather than an SQLite file.
bool isPostgresURI(std::string_view db);

// `connections`: how many transactions may run at once. Throws when the store cannot be opened.
std::unique_ptr<Store> makeStore(const Config& config, std::size_t connections);

} // namespace kestrova::server
