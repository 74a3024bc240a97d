#include "devbackend/store_sqlite.hpp"

#include "devbackend/random_id.hpp"

#include <cstdio>

namespace kestrova::devbackend {

namespace {

constexpr const char* schema = R"SQL(
CREATE TABLE IF NOT EXISTS users (
    id      TEXT PRIMARY KEY,
    balance INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS machines (
    seq         INTEGER PRIMARY KEY,
    id          TEXT NOT NULL UNIQUE,
    host_id     TEXT NOT NULL,
    gpu_name    TEXT NOT NULL,
    vram_gb     INTEGER NOT NULL,
    hourly_rate REAL NOT NULL,
    listed      INTEGER NOT NULL DEFAULT 1,
    url         TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS rentals (
    id          TEXT PRIMARY KEY,
    renter_id   TEXT NOT NULL,
    machine_id  TEXT NOT NULL REFERENCES machines(id),
    hourly_rate REAL NOT NULL,
    started_at  INTEGER NOT NULL,
    ended_at    INTEGER,
    minutes     INTEGER,
    cost        INTEGER
);
-- A machine has at most one running rental, and so has a renter, whatever the code above does.
CREATE UNIQUE INDEX IF NOT EXISTS rentals_running_machine ON rentals(machine_id) WHERE ended_at IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS rentals_running_renter ON rentals(renter_id) WHERE ended_at IS NULL;
CREATE TABLE IF NOT EXISTS orders (
    id         TEXT PRIMARY KEY,
    user_id    TEXT NOT NULL,
    amount     INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS payments (
    payment_id TEXT PRIMARY KEY,
    order_id   TEXT NOT NULL UNIQUE REFERENCES orders(id),
    user_id    TEXT NOT NULL,
    amount     INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
)SQL";

constexpr const char* creditSQL
    = "INSERT INTO users(id, balance) VALUES(?1, ?2) ON CONFLICT(id) DO UPDATE SET balance = balance + ?2";

void credit(Connection& db, const std::string& userId, Paise amount)
{
    db.prepare(creditSQL).bind(1, userId).bind(2, amount).run();
}

Paise balanceOf(Connection& db, const std::string& userId)
{
    auto query = db.prepare("SELECT balance FROM users WHERE id = ?1");
    query.bind(1, userId);
    return query.step() ? query.integer(0) : 0;
}

struct RunningRental {
    std::string id;
    std::string renterId;
    std::string machineId;
    double hourlyRate = 0;
    Millis startedAt = 0;
};

std::optional<RunningRental> runningRentalOn(Connection& db, const std::string& machineId)
{
    auto query = db.prepare(
        "SELECT id, renter_id, hourly_rate, started_at FROM rentals WHERE machine_id = ?1 AND ended_at IS NULL");
    query.bind(1, machineId);
    if (!query.step())
        return std::nullopt;
    return RunningRental{query.text(0), query.text(1), machineId, query.real(2), query.integer(3)};
}

// Ends the rental and moves its cost from the renter to the host; the caller holds the transaction.
Bill endRental(Connection& db, const RunningRental& rental, Millis now)
{
    const Bill bill = billFor(now - rental.startedAt, rental.hourlyRate);
    db.prepare("UPDATE rentals SET ended_at = ?2, minutes = ?3, cost = ?4 WHERE id = ?1 AND ended_at IS NULL")
        .bind(1, rental.id)
        .bind(2, now)
        .bind(3, bill.minutes)
        .bind(4, bill.cost)
        .run();
    auto host = db.prepare("SELECT host_id FROM machines WHERE id = ?1");
    host.bind(1, rental.machineId);
    host.step();
    credit(db, rental.renterId, -bill.cost);
    credit(db, host.text(0), bill.cost);
    return bill;
}

std::string rupees(Paise amount)
{
    char text[32];
    std::snprintf(
        text, sizeof text, "%lld.%02lld", static_cast<long long>(amount / 100), static_cast<long long>(amount % 100));
    return text;
}

Failure notFound(std::string message) { return {FailureKind::notFound, std::move(message)}; }
Failure conflict(std::string message) { return {FailureKind::conflict, std::move(message)}; }

} // namespace

class SqliteStore::Lease {
public:
    Lease(SqliteStore& store, std::unique_ptr<Connection> connection)
        : store_(store),
          connection_(std::move(connection))
    {
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { store_.giveBack(std::move(connection_)); }
    Connection& operator*() { return *connection_; }

private:
    SqliteStore& store_;
    std::unique_ptr<Connection> connection_;
};

SqliteStore::SqliteStore(const std::string& path, std::size_t connections)
{
    // Separate connections to ":memory:" would be separate databases.
    if (path == ":memory:")
        connections = 1;
    for (std::size_t i = 0; i < std::max<std::size_t>(connections, 1); ++i) {
        auto connection = std::make_unique<Connection>(path);
        connection->exec("PRAGMA foreign_keys = ON");
        if (i == 0) {
            connection->exec("PRAGMA journal_mode = WAL");
            connection->exec(schema);
        }
        // With WAL, NORMAL still keeps the database consistent after a crash.
        connection->exec("PRAGMA synchronous = NORMAL");
        idle_.push_back(std::move(connection));
    }
}

SqliteStore::Lease SqliteStore::lease()
{
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return !idle_.empty(); });
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(connection));
}

void SqliteStore::giveBack(std::unique_ptr<Connection> connection)
{
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(connection));
    }
    available_.notify_one();
}

template<class T, class Work> Result<T> SqliteStore::run(const char* what, Work&& work)
{
    try {
        Lease db = lease();
        return work(*db);
    } catch (const SqliteError& error) {
        std::fprintf(stderr, "devbackend: %s: %s\n", what, error.what());
        return Failure{FailureKind::internal, "Storage error"};
    }
}

Result<std::string> SqliteStore::registerMachine(const MachineRegistration& machine)
{
    return run<std::string>("register", [&](Connection& db) -> Result<std::string> {
        std::string id = randomId("", 20);
        db.prepare("INSERT INTO machines(id, host_id, gpu_name, vram_gb, hourly_rate) VALUES(?1, ?2, ?3, ?4, ?5)")
            .bind(1, id)
            .bind(2, machine.hostId)
            .bind(3, machine.gpuName)
            .bind(4, machine.vramGb)
            .bind(5, machine.hourlyRate)
            .run();
        return id;
    });
}

Result<Done> SqliteStore::removeMachine(const std::string& machineId, Millis now)
{
    return run<Done>("remove", [&](Connection& db) -> Result<Done> {
        Transaction transaction(db);
        db.prepare("UPDATE machines SET listed = 0 WHERE id = ?1 AND listed = 1").bind(1, machineId).run();
        if (db.changes() == 0)
            return notFound("Machine not found");
        if (auto rental = runningRentalOn(db, machineId))
            endRental(db, *rental, now);
        transaction.commit();
        return Done{};
    });
}

Result<std::string> SqliteStore::machineStatus(const std::string& machineId)
{
    return run<std::string>("status", [&](Connection& db) -> Result<std::string> {
        auto query = db.prepare("SELECT EXISTS(SELECT 1 FROM rentals WHERE machine_id = m.id AND ended_at IS NULL) "
                                "FROM machines m WHERE m.id = ?1 AND m.listed = 1");
        query.bind(1, machineId);
        if (!query.step())
            return notFound("Machine not found");
        return std::string(query.integer(0) ? "rented" : "available");
    });
}

Result<Done> SqliteStore::setMachineURL(const std::string& machineId, const std::string& url)
{
    return run<Done>("set-url", [&](Connection& db) -> Result<Done> {
        db.prepare("UPDATE machines SET url = ?2 WHERE id = ?1 AND listed = 1").bind(1, machineId).bind(2, url).run();
        if (db.changes() == 0)
            return notFound("Machine not found");
        return Done{};
    });
}

Result<std::vector<MachineListing>> SqliteStore::listMachines()
{
    return run<std::vector<MachineListing>>("list", [&](Connection& db) -> Result<std::vector<MachineListing>> {
        auto query
            = db.prepare("SELECT id, gpu_name, vram_gb, hourly_rate FROM machines m WHERE listed = 1 AND NOT EXISTS "
                         "(SELECT 1 FROM rentals WHERE machine_id = m.id AND ended_at IS NULL) ORDER BY seq");
        std::vector<MachineListing> machines;
        while (query.step())
            machines.push_back({query.text(0), query.text(1), query.integer(2), query.real(3)});
        return machines;
    });
}

Result<std::string> SqliteStore::startRental(const std::string& renterId, const std::string& machineId, Millis now)
{
    return run<std::string>("start", [&](Connection& db) -> Result<std::string> {
        Transaction transaction(db);
        auto machine = db.prepare("SELECT host_id, hourly_rate FROM machines WHERE id = ?1 AND listed = 1");
        machine.bind(1, machineId);
        if (!machine.step())
            return notFound("Machine not found");
        const std::string hostId = machine.text(0);
        const double hourlyRate = machine.real(1);
        if (hostId == renterId)
            return Failure{FailureKind::forbidden, "You cannot rent your own machine"};
        if (runningRentalOn(db, machineId))
            return conflict("Machine is already rented");
        auto own = db.prepare("SELECT 1 FROM rentals WHERE renter_id = ?1 AND ended_at IS NULL");
        own.bind(1, renterId);
        if (own.step())
            return conflict("You already have an active rental");
        const Paise needed = oneMinuteCost(hourlyRate);
        if (balanceOf(db, renterId) < needed) {
            return Failure{FailureKind::paymentRequired,
                "Insufficient balance: at least \u20b9" + rupees(needed) + " is needed to start"};
        }
        std::string id = randomId("", 20);
        db.prepare("INSERT INTO rentals(id, renter_id, machine_id, hourly_rate, started_at) VALUES(?1, ?2, ?3, ?4, ?5)")
            .bind(1, id)
            .bind(2, renterId)
            .bind(3, machineId)
            .bind(4, hourlyRate)
            .bind(5, now)
            .run();
        transaction.commit();
        return id;
    });
}

Result<std::optional<ActiveRental>> SqliteStore::activeRental(const std::string& renterId)
{
    return run<std::optional<ActiveRental>>("active", [&](Connection& db) -> Result<std::optional<ActiveRental>> {
        auto query = db.prepare("SELECT r.id, r.machine_id, m.gpu_name, r.hourly_rate, m.url FROM rentals r "
                                "JOIN machines m ON m.id = r.machine_id WHERE r.renter_id = ?1 AND r.ended_at IS NULL");
        query.bind(1, renterId);
        if (!query.step())
            return std::optional<ActiveRental>();
        return std::optional<ActiveRental>(
            ActiveRental{query.text(0), query.text(1), query.text(2), query.real(3), query.text(4)});
    });
}

Result<Bill> SqliteStore::stopRental(
    const std::string& renterId, const std::string& rentalId, const std::string& machineId, Millis now)
{
    return run<Bill>("stop", [&](Connection& db) -> Result<Bill> {
        Transaction transaction(db);
        auto query = db.prepare(
            "SELECT renter_id, machine_id, hourly_rate, started_at, ended_at IS NOT NULL FROM rentals WHERE id = ?1");
        query.bind(1, rentalId);
        if (!query.step() || query.text(0) != renterId)
            return notFound("Rental not found");
        if (query.text(1) != machineId)
            return Failure{FailureKind::badRequest, "The rental is not on that machine"};
        if (query.integer(4))
            return conflict("Rental already stopped");
        const RunningRental rental{rentalId, renterId, machineId, query.real(2), query.integer(3)};
        const Bill bill = endRental(db, rental, now);
        transaction.commit();
        return bill;
    });
}

Result<Paise> SqliteStore::balance(const std::string& userId)
{
    return run<Paise>("balance", [&](Connection& db) -> Result<Paise> { return balanceOf(db, userId); });
}

Result<Order> SqliteStore::createOrder(const std::string& userId, Paise amount, Millis now)
{
    return run<Order>("create-order", [&](Connection& db) -> Result<Order> {
        Order order{randomId("order_", 14), userId, amount};
        db.prepare("INSERT INTO orders(id, user_id, amount, created_at) VALUES(?1, ?2, ?3, ?4)")
            .bind(1, order.id)
            .bind(2, userId)
            .bind(3, amount)
            .bind(4, now)
            .run();
        return order;
    });
}

Result<std::optional<Order>> SqliteStore::findOrder(const std::string& orderId)
{
    return run<std::optional<Order>>("find-order", [&](Connection& db) -> Result<std::optional<Order>> {
        auto query = db.prepare("SELECT user_id, amount FROM orders WHERE id = ?1");
        query.bind(1, orderId);
        if (!query.step())
            return std::optional<Order>();
        return std::optional<Order>(Order{orderId, query.text(0), query.integer(1)});
    });
}

Result<Done> SqliteStore::recordPayment(const Payment& payment, Millis now)
{
    return run<Done>("record-payment", [&](Connection& db) -> Result<Done> {
        Transaction transaction(db);
        auto seen = db.prepare("SELECT 1 FROM payments WHERE payment_id = ?1 OR order_id = ?2");
        seen.bind(1, payment.paymentId).bind(2, payment.orderId);
        if (seen.step())
            return conflict("Payment already processed");
        db.prepare("INSERT INTO payments(payment_id, order_id, user_id, amount, created_at) VALUES(?1, ?2, ?3, ?4, ?5)")
            .bind(1, payment.paymentId)
            .bind(2, payment.orderId)
            .bind(3, payment.userId)
            .bind(4, payment.amount)
            .bind(5, now)
            .run();
        credit(db, payment.userId, payment.amount);
        transaction.commit();
        return Done{};
    });
}

} // namespace kestrova::devbackend
