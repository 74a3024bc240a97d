#include "server/postgres_connection.hpp"

#include <poll.h>

#include <cerrno>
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

PostgresConnection::PostgresConnection(const std::string& uri, std::chrono::milliseconds limit)
    : limit_(limit),
      connection_(PQconnectStart(uri.c_str()))
{
    if (!connection_)
        throw SqlError("out of memory", SqlFailure::connectionLost);
    try {
        connect();
    } catch (...) {
        PQfinish(connection_);
        throw;
    }
    // CREATE … IF NOT EXISTS and the like report notices; nobody reads them.
    PQsetNoticeProcessor(connection_, ignoreNotice, nullptr);
}

PostgresConnection::~PostgresConnection() { PQfinish(connection_); }

void PostgresConnection::connect()
{
    const Deadline deadline = std::chrono::steady_clock::now() + limit_;
    if (PQstatus(connection_) == CONNECTION_BAD)
        raise(nullptr);
    for (;;) {
        const auto state = PQconnectPoll(connection_);
        if (state == PGRES_POLLING_OK)
            break;
        if (state == PGRES_POLLING_FAILED)
            raise(nullptr);
        await(state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
    }
    if (PQsetnonblocking(connection_, 1) != 0)
        raise(nullptr);
    // The server ends what runs past the limit itself, and answers why, while it is alive to; a
    // lock wait gives up sooner, since a writer holding rows that long is stuck, not busy.
    const auto ms = std::to_string(limit_.count());
    exec("SET statement_timeout = " + ms + "; SET lock_timeout = " + std::to_string(limit_.count() / 2) + "; "
        + dialect().sessionSettings);
}

void PostgresConnection::await(short events, Deadline deadline)
{
    // A second past the server's own limit: by then it is not going to answer.
    const auto giveUp = deadline + std::chrono::seconds(1);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        pollfd socket{PQsocket(connection_), events, 0};
        const int ready = left.count() > 0 ? ::poll(&socket, 1, static_cast<int>(left.count())) : 0;
        if (ready > 0)
            return;
        if (ready < 0 && errno == EINTR)
            continue;
        silent_ = true;
        throw SqlError("the database did not answer within " + std::to_string(limit_.count()) + " ms",
            SqlFailure::connectionLost);
    }
}

OwnedResult PostgresConnection::reply()
{
    const Deadline deadline = std::chrono::steady_clock::now() + limit_;
    for (int flushed = PQflush(connection_); flushed != 0; flushed = PQflush(connection_)) {
        if (flushed < 0)
            raise(nullptr);
        await(POLLIN | POLLOUT, deadline);
        if (!PQconsumeInput(connection_))
            raise(nullptr);
    }
    OwnedResult last(nullptr, PQclear);
    OwnedResult failed(nullptr, PQclear);
    for (;;) {
        while (PQisBusy(connection_)) {
            await(POLLIN, deadline);
            if (!PQconsumeInput(connection_))
                raise(nullptr);
        }
        OwnedResult next(PQgetResult(connection_), PQclear);
        if (!next)
            break;
        const auto status = PQresultStatus(next.get());
        if (!failed && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            failed = std::move(next);
        else
            last = std::move(next);
    }
    if (failed)
        raise(failed.get());
    if (!last)
        raise(nullptr);
    return last;
}

void PostgresConnection::raise(const PGresult* result) const
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string_view code = state ? state : "";
    auto failure = SqlFailure::statement;
    // Class 08 is a connection failure, 57P an operator's shutdown or a crash of the server.
    if (lost() || code.starts_with("08") || code.starts_with("57P"))
        failure = SqlFailure::connectionLost;
    // A serialization failure or a deadlock.
    else if (code == "40001" || code == "40P01")
        failure = SqlFailure::conflict;
    // The statement or a lock wait ran past the limit.
    else if (code == "57014" || code == "55P03")
        failure = SqlFailure::busy;
    throw SqlError(oneLine(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_)), failure);
}

const std::string& PostgresConnection::prepared(const char* sql)
{
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        const std::string name = "s" + std::to_string(prepared_.size());
        if (!PQsendPrepare(connection_, name.c_str(), numberedPlaceholders(sql).c_str(), 0, nullptr))
            raise(nullptr);
        reply();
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
    if (!PQsendQueryPrepared(
            connection_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0))
        raise(nullptr);
    const OwnedResult result = reply();
    if (!row)
        return;
    for (int index = 0, rows = PQntuples(result.get()); index < rows; ++index)
        row(PostgresRow(result.get(), index));
}

void PostgresConnection::exec(const std::string& sql)
{
    if (!PQsendQuery(connection_, sql.c_str()))
        raise(nullptr);
    reply();
}

} // namespace kestrova::server
