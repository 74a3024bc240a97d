#pragma once
// One SQLite connection with its prepared statements kept for reuse.
// Not thread-safe: a connection is used by one thread at a time (SqliteStore leases them out).

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrova::server {

class SqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A cached statement, bound and stepped by one caller, reset when it goes out of scope.
class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) { }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::optional<std::int64_t> value); // NULL when empty
    // true while a row is available; throws SqliteError on failure, constraint violations included.
    bool step();
    void run(); // steps a statement that returns no rows

    std::string text(int column) const;
    std::int64_t integer(int column) const;
    bool isNull(int column) const;

private:
    void check(int rc) const;
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class Connection {
public:
    explicit Connection(const std::string& path); // throws SqliteError when the file cannot be opened
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // `sql` must be a string literal: its address keys the statement cache.
    Statement prepare(const char* sql);
    void exec(const char* sql);
    std::int64_t changes() const { return sqlite3_changes64(db_); }

private:
    sqlite3* db_ = nullptr;
    std::map<const char*, sqlite3_stmt*> cache_;
};

// A write transaction (BEGIN IMMEDIATE) takes the write lock up front, so check-then-write sequences
// cannot interleave; a read transaction sees one snapshot and lets writers go on (WAL).
class Transaction {
public:
    enum class Kind { read, write };
    Transaction(Connection& connection, Kind kind);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    Connection& connection_;
    bool done_ = false;
};

} // namespace kestrova::server
