#pragma once
// One PostgreSQL connection (libpq): statements prepared once per connection and reused, values
// sent as text parameters. Not thread-safe: one caller at a time (SqlStore leases connections out).

#include "platform/result.hpp"
#include "server/sql_connection.hpp"

#include <libpq-fe.h>

#include <map>
#include <string>

namespace kestrova::server {

class PostgresConnection final : public SqlConnection {
public:
    // Throws SqlError (connection lost) when the server cannot be reached or refuses.
    explicit PostgresConnection(const std::string& uri);
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;
    ~PostgresConnection() override;

    const SqlDialect& dialect() const override { return postgresDialect(); }
    void run(const char* sql, std::initializer_list<SqlValue> params = {}, const RowReader& row = {}) override;
    void exec(const std::string& sql) override;
    bool lost() const override { return PQstatus(connection_) != CONNECTION_OK; }

private:
    const std::string& prepared(const char* sql);
    [[noreturn]] void raise(const PGresult* result) const;

    PGconn* connection_ = nullptr;
    std::map<const char*, std::string> prepared_; // statement text → its name on this connection
};

// Checks a connection URI without connecting; fails with why it is malformed, the URI left out.
Result<> checkPostgresURI(const std::string& uri);

} // namespace kestrova::server
