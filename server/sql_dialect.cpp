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
    // check sees the latest committed state of what it locked. Readers plan each statement for its
    // values: a plan made once for any values pages the list along no index (milliseconds, not
    // tenths). Schema changes take an advisory lock, so processes starting together on an empty
    // database create it once.
    static const SqlDialect dialect{SqlEngine::postgres,
        {"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET LOCAL plan_cache_mode = force_custom_plan"},
        {"BEGIN ISOLATION LEVEL READ COMMITTED"}, {"BEGIN", "SELECT pg_advisory_xact_lock(7428915301)"}, true};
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
