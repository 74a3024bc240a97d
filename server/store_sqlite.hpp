#pragma once
// The marketplace store on SQLite: WAL journal, prepared statements, one connection per
// concurrent transaction taken from a small pool. Thread-safe.

#include "server/sqlite_connection.hpp"
#include "server/store.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrova::server {

class SqliteStore final : public Store {
public:
    // Creates the file and the schema when missing; throws SqliteError when it cannot.
    // ":memory:" gives a private database on a single connection.
    SqliteStore(const std::string& path, std::size_t connections);

    // One process owns the file.
    bool sharedWithOtherProcesses() const override { return false; }

protected:
    std::optional<StorageError> runTransaction(
        Access access, const std::function<bool(StoreTransaction&)>& work) override;

private:
    class Lease;
    Lease lease();
    void giveBack(std::unique_ptr<Connection> connection);

    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

} // namespace kestrova::server
