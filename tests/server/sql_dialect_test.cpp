// The one SQL text per statement reaches PostgreSQL with its placeholders numbered, and only its
// placeholders: a `?` inside a quoted text or name is part of it.
#include "server/sql_dialect.hpp"

#include <gtest/gtest.h>

namespace kestrova::server {
namespace {

TEST(SqlDialect, PostgresPlaceholdersAreNumberedOutsideQuotes)
{
    const struct {
        const char* sql;
        const char* numbered;
    } cases[] = {
        {"SELECT 1", "SELECT 1"},
        {"SELECT ?", "SELECT $1"},
        {"UPDATE t SET a = ?, b = ? WHERE id = ? AND (c IS NULL OR c < ?)",
            "UPDATE t SET a = $1, b = $2 WHERE id = $3 AND (c IS NULL OR c < $4)"},
        {"SELECT '?' , ?", "SELECT '?' , $1"},
        {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1"},
        {"SELECT \"odd?name\" FROM t WHERE x = ?", "SELECT \"odd?name\" FROM t WHERE x = $1"},
        {"VALUES(?,?,?,?,?,?,?,?,?,?)", "VALUES($1,$2,$3,$4,$5,$6,$7,$8,$9,$10)"},
    };
    for (const auto& [sql, numbered] : cases)
        EXPECT_EQ(numberedPlaceholders(sql), numbered) << sql;
}

} // namespace
} // namespace kestrova::server
