#pragma once
// What SQLite and PostgreSQL say differently about the store's SQL, in one place: how
// transactions begin and lock, how placeholders are written. Every statement and migration step
// that both engines read alike is written once, with `?` placeholders.

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::server {

enum class SqlEngine { sqlite, postgres };

struct SqlDialect {
    SqlEngine engine;
    // Each list runs in order, one text at a time; a text may hold several statements.
    std::vector<const char*> beginRead; // one consistent snapshot that waits for no writer
    std::vector<const char*> beginWrite; // a writer that sees what others committed before each statement
    std::vector<const char*> beginSchemaChange; // migration steps run one after another, in every process
    // Writers run side by side and lock the rows they decide on (SELECT … FOR UPDATE); without, a
    // write transaction holds the whole database and row locks are not needed.
    bool rowLocks = false;
    // Set once on each connection (one statement; empty for none).
    const char* sessionSettings = "";
};

const SqlDialect& sqliteDialect();
const SqlDialect& postgresDialect();

// PostgreSQL numbers its placeholders: `?` outside quotes becomes `$1`, `$2`, … in order.
std::string numberedPlaceholders(std::string_view sql);

} // namespace kestrova::server
