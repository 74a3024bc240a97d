#pragma once
// One PostgreSQL connection (libpq) whose statements are prepared once and reused; values travel
// as parameters, never inside the SQL text. Not thread-safe: PostgresStore leases connections out.

#include <libpq-fe.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrova::server {

class PostgresError : public std::runtime_error {
public:
    PostgresError(const std::string& message, bool connectionLost)
        : std::runtime_error(message),
          connectionLost_(connectionLost)
    {
    }
    // The server could not be reached or went away: the connection is of no further use.
    bool connectionLost() const { return connectionLost_; }

private:
    bool connectionLost_;
};

// A statement parameter, in the text form the server parses by the statement's types, or NULL.
class PgParam {
public:
    PgParam(std::string_view text) : text_(std::string(text)) { }
    PgParam(const std::string& text) : text_(text) { }
    PgParam(const char* text) : text_(text) { }
    PgParam(std::int64_t value) : text_(std::to_string(value)) { }
    PgParam(std::optional<std::int64_t> value)
    {
        if (value)
            text_ = std::to_string(*value);
    }
    const char* c_str() const { return text_ ? text_->c_str() : nullptr; }

private:
    std::optional<std::string> text_;
};

// The rows a statement returned, read by row and column.
class PgRows {
public:
    explicit PgRows(PGresult* result) : result_(result, PQclear) { }
    int size() const { return PQntuples(result_.get()); }
    bool empty() const { return size() == 0; }
    std::string text(int row, int column) const;
    std::int64_t integer(int row, int column) const;
    bool boolean(int row, int column) const; // PostgreSQL's `boolean`
    bool isNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }

private:
    std::unique_ptr<PGresult, void (*)(PGresult*)> result_;
};

class PgConnection {
public:
    // Throws PostgresError (connection lost) when the server cannot be reached or refuses.
    explicit PgConnection(const std::string& uri);
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;
    ~PgConnection();

    // Runs a prepared statement. `sql` must be a string literal: its address keys the statement.
    // Throws PostgresError on any failure, constraint violations included.
    PgRows run(const char* sql, std::initializer_list<PgParam> params = {});
    // Runs fixed SQL without parameters, several statements allowed (the schema).
    void exec(const char* sql);
    bool broken() const { return PQstatus(connection_) != CONNECTION_OK; }

private:
    [[noreturn]] void raise(const PGresult* result) const;

    PGconn* connection_ = nullptr;
    std::map<const char*, std::string> prepared_; // statement text → its name on this connection
};

// Checks a connection URI without connecting; gives why it is malformed, if it is.
std::optional<std::string> malformedPostgresURI(const std::string& uri);

} // namespace kestrova::server
