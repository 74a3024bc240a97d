#pragma once
// The marketplace store on SQLite: WAL journal, prepared statements, one connection per
// concurrent caller taken from a small pool. Thread-safe.

#include "devbackend/sqlite_connection.hpp"
#include "devbackend/store.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrova::devbackend {

class SqliteStore final : public Store {
public:
    // Creates the file and the schema when missing; throws SqliteError when it cannot.
    // ":memory:" gives a private database on a single connection.
    SqliteStore(const std::string& path, std::size_t connections);

    Result<std::string> registerMachine(const MachineRegistration& machine) override;
    Result<Done> removeMachine(const std::string& machineId, Millis now) override;
    Result<std::string> machineStatus(const std::string& machineId) override;
    Result<Done> setMachineURL(const std::string& machineId, const std::string& url) override;
    Result<std::vector<MachineListing>> listMachines() override;
    Result<std::string> startRental(const std::string& renterId, const std::string& machineId, Millis now) override;
    Result<std::optional<ActiveRental>> activeRental(const std::string& renterId) override;
    Result<Bill> stopRental(
        const std::string& renterId, const std::string& rentalId, const std::string& machineId, Millis now) override;
    Result<Paise> balance(const std::string& userId) override;
    Result<Order> createOrder(const std::string& userId, Paise amount, Millis now) override;
    Result<std::optional<Order>> findOrder(const std::string& orderId) override;
    Result<Done> recordPayment(const Payment& payment, Millis now) override;

private:
    class Lease;
    Lease lease();
    void giveBack(std::unique_ptr<Connection> connection);

    template<class T, class Work> Result<T> run(const char* what, Work&& work);

    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

} // namespace kestrova::devbackend
