#include "server/sql_dialect.hpp"

namespace kestrova::server {

const SqlDialect& sqliteDialect()
{
    // BEGIN IMMEDIATE takes the write lock up front, so check-then-write sequences cannot
    // interleave; with WAL a reader's snapshot lets writers go on.
    static const SqlDialect dialect{SqlEngine::sqlite, {"BEGIN"}, {"BEGIN IMMEDIATE"}, {"BEGIN IMMEDIATE"}, false};
    return dialect;
}

const SqlDialect& postgresDialect()
{
    // Writers run side by side under READ COMMITTED: each locks the rows it decides on first, so a
    // check sees the latest committed state of what it locked. Statements plan without sorting, so
    // an ordered read needs an index of its order: each of the list's orders has one, and a page
    // walks it and stops after one page, where a sort would read every match first. Planned so, a
    // plan made once serves every value, with or without statistics, and no list request pays for
    // planning. Schema changes take an advisory lock, so processes starting together on an empty
    // database create it once.
    static const SqlDialect dialect{SqlEngine::postgres,
        {"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"}, {"BEGIN ISOLATION LEVEL READ COMMITTED"},
        {"BEGIN", "SELECT pg_advisory_xact_lock(7428915301)"}, true, "SET enable_sort = off"};
    return dialect;
}

std::string numberedPlaceholders(std::string_view sql)
{
    std::string numbered;
    numbered.reserve(sql.size() + 16);
    int count = 0;
    char quote = 0; // inside '…' or "…", where a `?` is text
    for (const char c : sql) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '?') {
            numbered += '$' + std::to_string(++count);
            continue;
        }
        numbered += c;
    }
    return numbered;
}

} // namespace kestrova::server
