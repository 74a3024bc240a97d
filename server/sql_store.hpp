#pragma once
// The marketplace store over SQL connections of either engine: connections opened on demand up to
// a limit and leased one per transaction, dropped when their server goes away. The schema is
// brought up to date when the store opens. Thread-safe.

#include "server/sql_connection.hpp"
#include "server/store.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrova::server {

class SqlStore final : public Store {
public:
    using Opener = std::function<std::unique_ptr<SqlConnection>()>;

    // Opens one connection and migrates the schema through it; throws SqlError when it cannot.
    // `shared`: other processes write the same database.
    // `waitLimit`: how long a transaction waits for a free connection before it fails as unavailable.
    SqlStore(Opener open, std::size_t connections, bool shared, std::chrono::milliseconds waitLimit);

    bool sharedWithOtherProcesses() const override { return shared_; }

protected:
    Result<> runTransaction(Access access, const std::function<bool(StoreTransaction&)>& work) override;

private:
    class Lease;
    Lease lease(); // throws SqlError when no connection is free in time or a new one cannot be opened
    void giveBack(std::unique_ptr<SqlConnection> connection);
    // After one connection found its server gone, the idle ones most likely lost it too.
    void dropIdle();

    const Opener open_;
    const bool shared_;
    const std::chrono::milliseconds waitLimit_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<SqlConnection>> idle_;
    std::size_t free_; // connections that may still be opened or taken
};

} // namespace kestrova::server
