#include "server/sql_store.hpp"

#include "server/schema_migrations.hpp"
#include "server/sql_transaction.hpp"
#include "platform/random_bytes.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace kestrova::server {

namespace {
// Up to `limit` microseconds; a failed draw waits half of it.
std::chrono::microseconds pauseBelow(std::uint32_t limit)
{
    std::uint32_t drawn = limit / 2;
    unsigned char bytes[sizeof drawn];
    if (platform::fillRandom(bytes))
        std::memcpy(&drawn, bytes, sizeof drawn);
    return std::chrono::microseconds(drawn % limit);
}
} // namespace

class SqlStore::Lease {
public:
    Lease(SqlStore& store, std::unique_ptr<SqlConnection> connection)
        : store_(store),
          connection_(std::move(connection))
    {
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { store_.giveBack(std::move(connection_)); }
    SqlConnection& operator*() { return *connection_; }
    // The server went away: the next transaction opens a fresh connection.
    void discard() { connection_.reset(); }

private:
    SqlStore& store_;
    std::unique_ptr<SqlConnection> connection_;
};

SqlStore::SqlStore(Opener open, std::size_t connections, bool shared, std::chrono::milliseconds waitLimit)
    : open_(std::move(open)),
      shared_(shared),
      waitLimit_(waitLimit),
      free_(std::max<std::size_t>(connections, 1))
{
    auto first = open_();
    migrate(*first);
    idle_.push_back(std::move(first));
}

SqlStore::Lease SqlStore::lease()
{
    std::unique_lock lock(mutex_);
    // Every connection busy this long: the database is slow for everyone, and more waiting only
    // piles requests up.
    if (!available_.wait_for(lock, waitLimit_, [this] { return free_ > 0; }))
        throw SqlError("no database connection came free in time", SqlFailure::busy);
    --free_;
    if (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(connection));
    }
    lock.unlock();
    try {
        return Lease(*this, open_());
    } catch (...) {
        giveBack(nullptr);
        throw;
    }
}

void SqlStore::giveBack(std::unique_ptr<SqlConnection> connection)
{
    {
        std::lock_guard lock(mutex_);
        if (connection && !connection->lost())
            idle_.push_back(std::move(connection));
        ++free_;
    }
    available_.notify_one();
}

void SqlStore::dropIdle()
{
    std::lock_guard lock(mutex_);
    idle_.clear(); // their slots stay free: connections are opened again on demand
}

Result<> SqlStore::runTransaction(Access access, const std::function<bool(StoreTransaction&)>& work)
{
    // Writers that met each other: one of them was rolled back whole, and runs again on what the
    // other committed. A short random pause keeps two losers from meeting again at once.
    constexpr int attempts = 8;
    const SqlAccess kind = access == Access::write ? SqlAccess::write
        : access == Access::glance                 ? SqlAccess::glance
                                                   : SqlAccess::read;
    for (int attempt = 1;; ++attempt) {
        try {
            Lease db = lease();
            try {
                SqlTransaction data(*db, kind);
                if (work(data))
                    data.commit();
                return {};
            } catch (const SqlError& error) {
                if (error.connectionLost()) {
                    db.discard();
                    dropIdle();
                }
                throw;
            }
        } catch (const SqlError& error) {
            if (error.failure() == SqlFailure::conflict && attempt < attempts) {
                std::this_thread::sleep_for(pauseBelow(500u << attempt));
                continue;
            }
            const bool unavailable = error.failure() != SqlFailure::statement;
            return Error{unavailable ? ErrorKind::unavailable : ErrorKind::internal, error.what()};
        }
    }
}

} // namespace kestrova::server
