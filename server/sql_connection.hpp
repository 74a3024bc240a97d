#pragma once
// What the store needs of a database connection, whichever engine is behind it: statements written
// once with `?` placeholders, values bound as parameters (never inside the SQL text), rows read by
// column. Not thread-safe: one connection serves one transaction at a time (SqlStore leases them).

#include "server/sql_dialect.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace kestrova::server {

enum class SqlFailure {
    statement, // the statement itself failed (a constraint, a fault of ours)
    conflict, // a deadlock or a serialization failure: the transaction run again may succeed
    busy, // the server gave up waiting for a lock or on a statement: it is alive but overloaded
    connectionLost, // the server could not be reached, went away or did not answer in time
};

// Every failure of a statement, constraint violations included.
class SqlError : public std::runtime_error {
public:
    explicit SqlError(const std::string& message, SqlFailure failure = SqlFailure::statement)
        : std::runtime_error(message),
          failure_(failure)
    {
    }
    SqlFailure failure() const { return failure_; }
    // The connection is of no further use.
    bool connectionLost() const { return failure_ == SqlFailure::connectionLost; }

private:
    SqlFailure failure_;
};

// A statement parameter: text, an integer (flags as 1 and 0) or NULL. Text is the caller's, not a
// copy: a parameter lives only for the call it is passed to, and its text is always NUL-terminated.
class SqlValue {
public:
    using Value = std::variant<std::nullptr_t, std::int64_t, std::string_view>;
    SqlValue(const std::string& text) : value_(checkedText(text)) { }
    SqlValue(const char* text) : value_(std::string_view(text)) { }
    SqlValue(std::int64_t number) : value_(number) { }
    SqlValue(bool flag) : value_(std::int64_t{flag ? 1 : 0}) { }
    SqlValue(std::optional<std::int64_t> number)
    {
        if (number)
            value_ = *number;
    }
    const Value& value() const { return value_; }

private:
    // libpq takes C strings: text with a NUL would be cut there on one engine and kept whole on the
    // other. Input is refused before it gets here; this keeps both engines alike whatever the caller.
    static std::string_view checkedText(const std::string& text)
    {
        if (text.find('\0') != std::string::npos)
            throw SqlError("text with a NUL character");
        return text;
    }

    Value value_;
};

// One row of a result, valid only during the call that hands it over.
class SqlRow {
public:
    virtual std::string text(int column) const = 0;
    virtual std::int64_t integer(int column) const = 0;
    virtual bool boolean(int column) const = 0; // a flag column or a comparison
    virtual bool isNull(int column) const = 0;
    std::optional<std::int64_t> optionalInteger(int column) const
    {
        return isNull(column) ? std::nullopt : std::optional(integer(column));
    }

protected:
    ~SqlRow() = default;
};

class SqlConnection {
public:
    using RowReader = std::function<void(const SqlRow&)>;
    virtual ~SqlConnection() = default;

    virtual const SqlDialect& dialect() const = 0;
    // Runs one statement, handing each row it returns to `row`. `sql` must be a string literal:
    // its address keys the statement, prepared once per connection. Throws SqlError.
    virtual void run(const char* sql, std::initializer_list<SqlValue> params = {}, const RowReader& row = {}) = 0;
    // Runs fixed SQL without parameters, several statements allowed (schema changes).
    virtual void exec(const std::string& sql) = 0;
    virtual bool lost() const = 0;
};

} // namespace kestrova::server
