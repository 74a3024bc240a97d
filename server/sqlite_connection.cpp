#include "server/sqlite_connection.hpp"

#include <chrono>
#include <thread>

namespace kestrova::server {

namespace {

constexpr auto busyLimit = std::chrono::milliseconds(5000);

class SqliteRow final : public SqlRow {
public:
    explicit SqliteRow(sqlite3_stmt* stmt) : stmt_(stmt) { }
    std::string text(int column) const override
    {
        const auto* bytes = sqlite3_column_text(stmt_, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes), sqlite3_column_bytes(stmt_, column))
                     : std::string();
    }
    std::int64_t integer(int column) const override { return sqlite3_column_int64(stmt_, column); }
    bool boolean(int column) const override { return integer(column) != 0; }
    bool isNull(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

private:
    sqlite3_stmt* stmt_;
};

// Leaves a cached statement ready for its next use, however this one ended.
struct ResetOnExit {
    sqlite3_stmt* stmt;
    ~ResetOnExit()
    {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

} // namespace

SqliteConnection::SqliteConnection(const std::string& path)
{
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw SqlError("cannot open " + path + ": " + message);
    }
    // Writers queue for the lock instead of failing at once under concurrent requests.
    sqlite3_busy_timeout(db_, static_cast<int>(busyLimit.count()));
    sqlite3_extended_result_codes(db_, 1);
    try {
        exec("PRAGMA foreign_keys = ON");
        useWriteAheadLog();
        // With WAL, synchronous NORMAL still keeps the database consistent after a crash.
        exec("PRAGMA synchronous = NORMAL");
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

// A fresh file's switch to WAL needs the database to itself, and SQLite answers "busy" at once,
// without its busy handler, while another connection is opening it: processes and threads
// starting together on one file try again, for as long as a writer would wait.
void SqliteConnection::useWriteAheadLog()
{
    const auto giveUp = std::chrono::steady_clock::now() + busyLimit;
    for (;;) {
        const int rc = sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            return;
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= giveUp)
            raise();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

SqliteConnection::~SqliteConnection()
{
    for (auto& [sql, stmt] : cache_)
        sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

void SqliteConnection::raise() const { throw SqlError(sqlite3_errmsg(db_)); }

sqlite3_stmt* SqliteConnection::prepared(const char* sql)
{
    auto found = cache_.find(sql);
    if (found == cache_.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            raise();
        found = cache_.emplace(sql, stmt).first;
    }
    return found->second;
}

void SqliteConnection::run(const char* sql, std::initializer_list<SqlValue> params, const RowReader& row)
{
    sqlite3_stmt* stmt = prepared(sql);
    const ResetOnExit reset{stmt};
    int index = 0;
    for (const auto& param : params) {
        ++index;
        const int rc = std::visit(
            [&](const auto& value) {
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, std::int64_t>)
                    return sqlite3_bind_int64(stmt, index, value);
                else if constexpr (std::is_same_v<Value, std::string_view>)
                    // Static: the text outlives the statement's use, which ends with this call.
                    return sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
                else
                    return sqlite3_bind_null(stmt, index);
            },
            param.value());
        if (rc != SQLITE_OK)
            raise();
    }
    const SqliteRow current(stmt);
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            return;
        if (rc != SQLITE_ROW)
            raise();
        if (row)
            row(current);
    }
}

void SqliteConnection::exec(const std::string& sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw SqlError(text);
    }
}

} // namespace kestrova::server
