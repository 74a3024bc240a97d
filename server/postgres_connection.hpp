#pragma once
// One PostgreSQL connection (libpq): statements prepared once per connection and reused, values
// sent as text parameters. Not thread-safe: one caller at a time (SqlStore leases connections out).

#include "server/sql_connection.hpp"

#include <libpq-fe.h>

#include <map>
#include <optional>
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

// Checks a connection URI without connecting; gives why it is malformed, if it is.
std::optional<std::string> malformedPostgresURI(const std::string& uri);

} // namespace kestrova::server
