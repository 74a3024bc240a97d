#pragma once
// Storage of the marketplace: users' balances, machines, rentals, payment orders and payments.
// Every operation that changes more than one row is atomic. Money is kept in paise.
// Implementations are thread-safe: handlers on several threads call one store.

#include "devbackend/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::devbackend {

using Paise = std::int64_t;
using Millis = std::int64_t; // wall-clock time, milliseconds since the epoch

struct MachineRegistration {
    std::string hostId;
    std::string gpuName;
    std::int64_t vramGb = 0;
    double hourlyRate = 0; // rupees per hour, as the host typed it
};

struct MachineListing {
    std::string id;
    std::string gpuName;
    std::int64_t vramGb = 0;
    double hourlyRate = 0;
};

struct ActiveRental {
    std::string rentalId;
    std::string machineId;
    std::string gpuName;
    double hourlyRate = 0;
    std::string connectionURL; // empty until the host's agent reports one
};

struct Bill {
    std::int64_t minutes = 0;
    Paise cost = 0;
};

struct Order {
    std::string id;
    std::string userId;
    Paise amount = 0;
};

struct Payment {
    std::string paymentId;
    std::string orderId;
    std::string userId;
    Paise amount = 0;
};

class Store {
public:
    virtual ~Store() = default;

    virtual Result<std::string> registerMachine(const MachineRegistration& machine) = 0;
    // Unlists the machine; a running rental on it ends and is billed as a stop at `now` would.
    virtual Result<Done> removeMachine(const std::string& machineId, Millis now) = 0;
    // "available" or "rented" while listed; notFound once unlisted or never registered.
    virtual Result<std::string> machineStatus(const std::string& machineId) = 0;
    virtual Result<Done> setMachineURL(const std::string& machineId, const std::string& url) = 0;
    // Listed machines open for rent, in the order they were registered.
    virtual Result<std::vector<MachineListing>> listMachines() = 0;

    // Checks and takes the machine in one transaction: of racing starts exactly one succeeds.
    virtual Result<std::string> startRental(const std::string& renterId, const std::string& machineId, Millis now) = 0;
    virtual Result<std::optional<ActiveRental>> activeRental(const std::string& renterId) = 0;
    // Ends the rental once: a second stop is a conflict and bills nothing.
    virtual Result<Bill> stopRental(
        const std::string& renterId, const std::string& rentalId, const std::string& machineId, Millis now)
        = 0;

    virtual Result<Paise> balance(const std::string& userId) = 0;

    virtual Result<Order> createOrder(const std::string& userId, Paise amount, Millis now) = 0;
    virtual Result<std::optional<Order>> findOrder(const std::string& orderId) = 0;
    // Records the payment and credits its user, once per payment id and once per order.
    virtual Result<Done> recordPayment(const Payment& payment, Millis now) = 0;
};

// Whole minutes started, at least one; cost of those minutes at the hourly rate, to the paisa.
Bill billFor(Millis elapsed, double hourlyRate);
// What one minute costs: the least balance a renter needs to start.
Paise oneMinuteCost(double hourlyRate);

} // namespace kestrova::devbackend
