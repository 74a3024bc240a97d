#pragma once
// The marketplace store on PostgreSQL, for several server processes over one database. Every
// statement is prepared; connections are opened on demand up to a limit and replaced when the
// server drops them. Thread-safe.
//
// Write transactions first take one transaction-level advisory lock, so writers in all processes
// run one after another as SQLite's write lock makes them: the rules' check-then-write holds
// across processes without retries. Reads run as REPEATABLE READ READ ONLY snapshots, which wait
// for nobody.

#include "server/postgres_connection.hpp"
#include "server/store.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrova::server {

class PostgresStore final : public Store {
public:
    // Connects and creates the schema when missing (safe when several processes start at once);
    // throws PostgresError when it cannot. `uri` is a libpq connection URI.
    PostgresStore(std::string uri, std::size_t connections);

    bool sharedWithOtherProcesses() const override { return true; }

protected:
    std::optional<StorageError> runTransaction(
        Access access, const std::function<bool(StoreTransaction&)>& work) override;

private:
    class Lease;
    Lease lease(); // throws PostgresError when a new connection cannot be opened
    void giveBack(std::unique_ptr<PgConnection> connection);
    // After one connection found its server gone, the idle ones most likely lost it too.
    void dropIdle();

    const std::string uri_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<PgConnection>> idle_;
    std::size_t free_; // connections that may still be opened or taken
};

} // namespace kestrova::server
