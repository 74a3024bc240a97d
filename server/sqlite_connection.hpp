#pragma once
// One SQLite connection: WAL journal, foreign keys enforced, statements prepared once and kept.
// Not thread-safe: one caller at a time (SqlStore leases connections out).

#include "server/sql_connection.hpp"

#include <sqlite3.h>

#include <map>
#include <string>

namespace kestrova::server {

class SqliteConnection final : public SqlConnection {
public:
    // Creates the file when missing; throws SqlError when it cannot be opened.
    explicit SqliteConnection(const std::string& path);
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection() override;

    const SqlDialect& dialect() const override { return sqliteDialect(); }
    void run(const char* sql, std::initializer_list<SqlValue> params = {}, const RowReader& row = {}) override;
    void exec(const std::string& sql) override;
    bool lost() const override { return false; } // a file does not go away

private:
    void useWriteAheadLog();
    sqlite3_stmt* prepared(const char* sql);
    [[noreturn]] void raise() const;

    sqlite3* db_ = nullptr;
    std::map<const char*, sqlite3_stmt*> cache_;
};

} // namespace kestrova::server
