#include "server/postgres_connection.hpp"

#include <charconv>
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

} // namespace

std::string PgRows::text(int row, int column) const
{
    const char* value = PQgetvalue(result_.get(), row, column);
    return std::string(value, static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

std::int64_t PgRows::integer(int row, int column) const
{
    const char* value = PQgetvalue(result_.get(), row, column);
    const char* end = value + PQgetlength(result_.get(), row, column);
    std::int64_t number = 0;
    if (std::from_chars(value, end, number).ec != std::errc())
        throw PostgresError("not an integer in column " + std::to_string(column), false);
    return number;
}

bool PgRows::boolean(int row, int column) const { return PQgetvalue(result_.get(), row, column)[0] == 't'; }

std::optional<std::string> malformedPostgresURI(const std::string& uri)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (options) {
        PQconninfoFree(options);
        return std::nullopt;
    }
    std::string why = error ? oneLine(error) : "out of memory";
    PQfreemem(error);
    // libpq quotes the URI, and with it any password.
    for (auto at = why.find(uri); !uri.empty() && at != std::string::npos; at = why.find(uri))
        why.replace(at, uri.size(), "…");
    return why;
}

PgConnection::PgConnection(const std::string& uri) : connection_(PQconnectdb(uri.c_str()))
{
    if (!connection_)
        throw PostgresError("out of memory", true);
    if (PQstatus(connection_) != CONNECTION_OK) {
        const std::string message = oneLine(PQerrorMessage(connection_));
        PQfinish(connection_);
        throw PostgresError(message, true);
    }
    // CREATE … IF NOT EXISTS and the like report notices; nobody reads them.
    PQsetNoticeProcessor(connection_, ignoreNotice, nullptr);
}

PgConnection::~PgConnection() { PQfinish(connection_); }

void PgConnection::raise(const PGresult* result) const
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string_view code = state ? state : "";
    // Class 08 is a connection failure, 57P an operator's shutdown or a crash of the server.
    const bool lost = broken() || code.starts_with("08") || code.starts_with("57P");
    throw PostgresError(oneLine(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_)), lost);
}

PgRows PgConnection::run(const char* sql, std::initializer_list<PgParam> params)
{
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        const std::string name = "s" + std::to_string(prepared_.size());
        PGresult* result = PQprepare(connection_, name.c_str(), sql, 0, nullptr);
        const PgRows owned(result);
        if (!result || PQresultStatus(result) != PGRES_COMMAND_OK)
            raise(result);
        found = prepared_.emplace(sql, name).first;
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params)
        values.push_back(param.c_str());
    PGresult* result = PQexecPrepared(connection_, found->second.c_str(), static_cast<int>(values.size()),
        values.data(), nullptr, nullptr, 0);
    const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const PgRows owned(result);
        raise(result);
    }
    return PgRows(result);
}

void PgConnection::exec(const char* sql)
{
    PGresult* result = PQexec(connection_, sql);
    const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    const PgRows owned(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        raise(result);
}

} // namespace kestrova::server
