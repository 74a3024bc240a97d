#include "server/postgres_connection.hpp"

#include <charconv>
#include <memory>
#include <vector>

namespace kestrova::server {

namespace {

// libpq's messages span lines; the log keeps one line per failure.
std::string oneLine(std::string_view message)
{
    std::string line;
    for (char c : message) {
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
        if (!(c == ' ' && (line.empty() || line.back() == ' ')))
            line += c;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

void ignoreNotice(void*, const char*) { }

using OwnedResult = std::unique_ptr<PGresult, void (*)(PGresult*)>;

class PostgresRow final : public SqlRow {
public:
    PostgresRow(const PGresult* result, int row) : result_(result), row_(row) { }
    std::string text(int column) const override
    {
        return std::string(
            PQgetvalue(result_, row_, column), static_cast<std::size_t>(PQgetlength(result_, row_, column)));
    }
    std::int64_t integer(int column) const override
    {
        const char* value = PQgetvalue(result_, row_, column);
        std::int64_t number = 0;
        if (std::from_chars(value, value + PQgetlength(result_, row_, column), number).ec != std::errc())
            throw SqlError("not an integer in column " + std::to_string(column));
        return number;
    }
    bool boolean(int column) const override { return PQgetvalue(result_, row_, column)[0] == 't'; }
    bool isNull(int column) const override { return PQgetisnull(result_, row_, column) != 0; }

private:
    const PGresult* result_;
    int row_;
};

} // namespace

Result<> checkPostgresURI(const std::string& uri)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (options) {
        PQconninfoFree(options);
        return {};
    }
    std::string why = error ? oneLine(error) : "out of memory";
    PQfreemem(error);
    // libpq quotes the URI, and with it any password.
    for (auto at = why.find(uri); !uri.empty() && at != std::string::npos; at = why.find(uri))
        why.replace(at, uri.size(), "…");
    return failure(std::move(why));
}

PostgresConnection::PostgresConnection(const std::string& uri) : connection_(PQconnectdb(uri.c_str()))
{
    if (!connection_)
        throw SqlError("out of memory", true);
    if (PQstatus(connection_) != CONNECTION_OK) {
        const std::string message = oneLine(PQerrorMessage(connection_));
        PQfinish(connection_);
        throw SqlError(message, true);
    }
    // CREATE … IF NOT EXISTS and the like report notices; nobody reads them.
    PQsetNoticeProcessor(connection_, ignoreNotice, nullptr);
}

PostgresConnection::~PostgresConnection() { PQfinish(connection_); }

void PostgresConnection::raise(const PGresult* result) const
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string_view code = state ? state : "";
    // Class 08 is a connection failure, 57P an operator's shutdown or a crash of the server.
    const bool gone = lost() || code.starts_with("08") || code.starts_with("57P");
    throw SqlError(oneLine(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_)), gone);
}

const std::string& PostgresConnection::prepared(const char* sql)
{
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        const std::string name = "s" + std::to_string(prepared_.size());
        const OwnedResult result(
            PQprepare(connection_, name.c_str(), numberedPlaceholders(sql).c_str(), 0, nullptr), PQclear);
        if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
            raise(result.get());
        found = prepared_.emplace(sql, name).first;
    }
    return found->second;
}

void PostgresConnection::run(const char* sql, std::initializer_list<SqlValue> params, const RowReader& row)
{
    const std::string& name = prepared(sql);
    std::vector<std::string> texts; // numbers in the text form the server parses by the statement's types
    texts.reserve(params.size());
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params) {
        if (const auto* number = std::get_if<std::int64_t>(&param.value()))
            values.push_back(texts.emplace_back(std::to_string(*number)).c_str());
        else if (const auto* text = std::get_if<std::string_view>(&param.value()))
            values.push_back(text->data());
        else
            values.push_back(nullptr);
    }
    const OwnedResult result(
        PQexecPrepared(connection_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0),
        PQclear);
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        raise(result.get());
    if (!row)
        return;
    for (int index = 0, rows = PQntuples(result.get()); index < rows; ++index)
        row(PostgresRow(result.get(), index));
}

void PostgresConnection::exec(const std::string& sql)
{
    const OwnedResult result(PQexec(connection_, sql.c_str()), PQclear);
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        raise(result.get());
}

} // namespace kestrova::server
