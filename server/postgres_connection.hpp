#pragma once
// One PostgreSQL connection (libpq): statements prepared once per connection and reused, values
// sent as text parameters. Every call is bounded in time: the server cancels a statement or a lock
// wait that runs past the limit, and a server that does not answer at all (stopped, cut off) is
// given up on a second later, the connection with it. Not thread-safe: one caller at a time
// (SqlStore leases connections out).

#include "platform/result.hpp"
#include "server/sql_connection.hpp"

#include <libpq-fe.h>

#include <memory>

#include <chrono>
#include <map>
#include <string>

namespace kestrova::server {

class PostgresConnection final : public SqlConnection {
public:
    // Throws SqlError (connection lost) when the server cannot be reached or refuses, or has not
    // answered within `limit`.
    explicit PostgresConnection(const std::string& uri, std::chrono::milliseconds limit = std::chrono::seconds(5));
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;
    ~PostgresConnection() override;

    const SqlDialect& dialect() const override { return postgresDialect(); }
    void run(const char* sql, std::initializer_list<SqlValue> params = {}, const RowReader& row = {}) override;
    void exec(const std::string& sql) override;
    bool lost() const override { return silent_ || PQstatus(connection_) != CONNECTION_OK; }

private:
    using Deadline = std::chrono::steady_clock::time_point;
    void connect();
    // Waits for the socket to be ready for `events` (poll's), or gives the connection up.
    void await(short events, Deadline deadline);
    // Sends what libpq holds, then reads until the reply is whole; the last result of it, the first
    // failure if any.
    std::unique_ptr<PGresult, void (*)(PGresult*)> reply();
    const std::string& prepared(const char* sql);
    [[noreturn]] void raise(const PGresult* result) const;

    const std::chrono::milliseconds limit_;
    PGconn* connection_ = nullptr;
    bool silent_ = false; // the server did not answer in time: nothing more is sent on this connection
    std::map<const char*, std::string> prepared_; // statement text → its name on this connection
};

// Checks a connection URI without connecting; fails with why it is malformed, the URI left out.
Result<> checkPostgresURI(const std::string& uri);

} // namespace kestrova::server
