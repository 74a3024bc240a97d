#pragma once
// The store's schema as an ordered list of numbered steps. A database records the versions it has
// had applied (`schema_migrations`); opening it applies the missing ones, each once, in a
// transaction of its own that holds the schema-change lock, so processes starting together on one
// database apply each step once. A new step is appended with the next number; applied steps are
// never edited. A step both engines read alike writes BIGINT, BOOLEAN and TEXT columns, which
// SQLite stores by their affinity (flags as 1 and 0, read back by SqlRow::boolean).

#include "server/sql_connection.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace kestrova::server {

struct Migration {
    using Step = std::function<void(SqlConnection&)>;
    std::int64_t version;
    Step sqlite;
    Step postgres;
};

// A step that runs fixed SQL.
Migration::Step sqlStep(const char* sql);

const std::vector<Migration>& schemaMigrations();

// Applies the steps `db` lacks, in order. Throws SqlError when a step fails (it is then rolled
// back, and the ones before stay applied) or when the database has a version none of `migrations`
// has: a newer server wrote it, and this one would misread it.
void migrate(SqlConnection& db, const std::vector<Migration>& migrations = schemaMigrations());

// The last version applied; 0 for a database that has none recorded.
std::int64_t schemaVersion(SqlConnection& db);

} // namespace kestrova::server
