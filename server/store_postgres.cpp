#include "server/store_postgres.hpp"

namespace kestrova::server {

namespace {

// Keys of the advisory locks, the same in every process: one for schema changes, one for writers.
constexpr const char* lockSchemaSQL = "SELECT pg_advisory_xact_lock(7428915301)";
constexpr const char* lockWritersSQL = "SELECT pg_advisory_xact_lock(7428915302)";

// Money in paise and times in milliseconds since the epoch, as bigints.
constexpr const char* schema = R"SQL(
CREATE TABLE IF NOT EXISTS users (
    id      TEXT PRIMARY KEY,
    balance BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS machines (
    seq               BIGINT GENERATED ALWAYS AS IDENTITY UNIQUE,
    id                TEXT PRIMARY KEY,
    host_id           TEXT NOT NULL,
    gpu_name          TEXT NOT NULL,
    vram_gb           BIGINT NOT NULL,
    hourly_rate_paise BIGINT NOT NULL,
    listed            BOOLEAN NOT NULL DEFAULT TRUE,
    driver_version    TEXT NOT NULL DEFAULT '',
    cuda_version      TEXT NOT NULL DEFAULT '',
    last_heard_at     BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS machines_host ON machines(host_id);
CREATE TABLE IF NOT EXISTS machine_tokens (
    machine_id TEXT PRIMARY KEY REFERENCES machines(id),
    token_hash TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS rentals (
    id                TEXT PRIMARY KEY,
    renter_id         TEXT NOT NULL,
    machine_id        TEXT NOT NULL REFERENCES machines(id),
    hourly_rate_paise BIGINT NOT NULL,
    started_at        BIGINT NOT NULL,
    ready_at          BIGINT,
    ended_at          BIGINT,
    minutes           BIGINT,
    cost              BIGINT,
    end_reason        TEXT,
    max_minutes       BIGINT,
    idle_minutes      BIGINT,
    last_activity_at  BIGINT
);
-- Databases created before renters chose when to stop gain the columns; their rentals run until stopped.
ALTER TABLE rentals ADD COLUMN IF NOT EXISTS max_minutes BIGINT;
ALTER TABLE rentals ADD COLUMN IF NOT EXISTS idle_minutes BIGINT;
ALTER TABLE rentals ADD COLUMN IF NOT EXISTS last_activity_at BIGINT;
-- An address belongs to the rental during which the host reported it.
CREATE TABLE IF NOT EXISTS rental_addresses (
    rental_id TEXT PRIMARY KEY REFERENCES rentals(id),
    url       TEXT NOT NULL
);
-- A machine has at most one running rental, and so has a renter, whatever the code above does.
CREATE UNIQUE INDEX IF NOT EXISTS rentals_running_machine ON rentals(machine_id) WHERE ended_at IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS rentals_running_renter ON rentals(renter_id) WHERE ended_at IS NULL;
CREATE INDEX IF NOT EXISTS rentals_machine ON rentals(machine_id);
CREATE INDEX IF NOT EXISTS rentals_renter ON rentals(renter_id);
CREATE TABLE IF NOT EXISTS orders (
    id         TEXT PRIMARY KEY,
    user_id    TEXT NOT NULL,
    amount     BIGINT NOT NULL,
    created_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS payments (
    payment_id TEXT PRIMARY KEY,
    order_id   TEXT NOT NULL UNIQUE REFERENCES orders(id),
    user_id    TEXT NOT NULL,
    amount     BIGINT NOT NULL,
    created_at BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS payments_user ON payments(user_id);
-- Columns added since: databases created before gain them with values that keep their meaning.
ALTER TABLE machines ADD COLUMN IF NOT EXISTS paused BOOLEAN NOT NULL DEFAULT FALSE;
)SQL";

// The rental readers share their columns, read by rentalAt.
#define RENTAL_COLUMNS                                                                                        \
    "SELECT r.id, r.renter_id, r.machine_id, r.hourly_rate_paise, r.started_at, r.ended_at, r.ready_at, " \
    "r.minutes, r.cost, r.end_reason, r.max_minutes, r.idle_minutes, r.last_activity_at FROM rentals r "
constexpr const char* rentalSQL = RENTAL_COLUMNS "WHERE r.id = $1";
constexpr const char* rentalOnSQL = RENTAL_COLUMNS "WHERE r.machine_id = $1 AND r.ended_at IS NULL";
constexpr const char* rentalOfSQL = RENTAL_COLUMNS "WHERE r.renter_id = $1 AND r.ended_at IS NULL";
constexpr const char* runningSQL = RENTAL_COLUMNS "WHERE r.ended_at IS NULL";
constexpr const char* onListedSQL = RENTAL_COLUMNS "JOIN machines m ON m.id = r.machine_id WHERE m.listed";
constexpr const char* endedOfSQL = RENTAL_COLUMNS "WHERE r.renter_id = $1 AND r.ended_at IS NOT NULL";
constexpr const char* endedHostedBySQL
    = RENTAL_COLUMNS "JOIN machines m ON m.id = r.machine_id WHERE m.host_id = $1 AND r.ended_at IS NOT NULL";
#undef RENTAL_COLUMNS

Rental rentalAt(const PgRows& rows, int row)
{
    Rental rental{rows.text(row, 0), rows.text(row, 1), rows.text(row, 2), rows.integer(row, 3),
        rows.integer(row, 4), !rows.isNull(row, 5)};
    if (!rows.isNull(row, 6))
        rental.readyAt = rows.integer(row, 6);
    if (!rows.isNull(row, 10))
        rental.maxMinutes = rows.integer(row, 10);
    if (!rows.isNull(row, 11))
        rental.idleMinutes = rows.integer(row, 11);
    if (!rows.isNull(row, 12))
        rental.lastActivityAt = rows.integer(row, 12);
    if (rental.ended) {
        rental.endedAt = rows.integer(row, 5);
        rental.bill = {rows.integer(row, 7), rows.integer(row, 8)};
        rental.endReason = endReasonNamed(rows.text(row, 9)).value_or(EndReason::stopped);
    }
    return rental;
}

std::optional<Rental> firstRental(const PgRows& rows)
{
    return rows.empty() ? std::nullopt : std::optional(rentalAt(rows, 0));
}

std::vector<Rental> rentalsIn(const PgRows& rows)
{
    std::vector<Rental> rentals;
    for (int row = 0; row < rows.size(); ++row)
        rentals.push_back(rentalAt(rows, row));
    return rentals;
}

class PostgresTransaction final : public StoreTransaction {
public:
    explicit PostgresTransaction(PgConnection& db) : db_(db) { }

    void addMachine(const Machine& machine) override
    {
        db_.run("INSERT INTO machines(id, host_id, gpu_name, vram_gb, hourly_rate_paise, driver_version, "
                "cuda_version, last_heard_at) VALUES($1, $2, $3, $4, $5, $6, $7, $8)",
            {machine.id, machine.hostID, machine.gpuName, machine.vramGb, machine.hourlyRate, machine.driverVersion,
                machine.cudaVersion, machine.lastHeardAt});
    }
    std::optional<Machine> machine(const std::string& machineID) override
    {
        const auto rows = db_.run("SELECT id, host_id, gpu_name, vram_gb, hourly_rate_paise, listed, "
                                  "EXISTS(SELECT 1 FROM rentals WHERE machine_id = m.id AND ended_at IS NULL), "
                                  "driver_version, cuda_version, last_heard_at, paused FROM machines m WHERE id = $1",
            {machineID});
        if (rows.empty())
            return std::nullopt;
        return Machine{rows.text(0, 0), rows.text(0, 1), rows.text(0, 2), rows.integer(0, 3), rows.integer(0, 4),
            rows.boolean(0, 5), rows.boolean(0, 6), rows.text(0, 7), rows.text(0, 8), rows.integer(0, 9),
            rows.boolean(0, 10)};
    }
    std::vector<MachineListing> freeMachines() override
    {
        const auto rows
            = db_.run("SELECT id, gpu_name, vram_gb, hourly_rate_paise, driver_version, cuda_version, last_heard_at, "
                      "paused FROM machines m WHERE listed AND NOT EXISTS "
                      "(SELECT 1 FROM rentals WHERE machine_id = m.id AND ended_at IS NULL) ORDER BY seq");
        std::vector<MachineListing> machines;
        for (int row = 0; row < rows.size(); ++row) {
            machines.push_back({rows.text(row, 0), rows.text(row, 1), rows.integer(row, 2), rows.integer(row, 3),
                rows.text(row, 4), rows.text(row, 5), rows.integer(row, 6), rows.boolean(row, 7)});
        }
        return machines;
    }
    void unlistMachine(const std::string& machineID) override
    {
        db_.run("UPDATE machines SET listed = FALSE WHERE id = $1", {machineID});
    }
    void setLastHeardAt(const std::string& machineID, Millis at) override
    {
        db_.run("UPDATE machines SET last_heard_at = $2 WHERE id = $1", {machineID, at});
    }
    void setMachinePaused(const std::string& machineID, bool paused) override
    {
        db_.run("UPDATE machines SET paused = $2 WHERE id = $1", {machineID, paused ? "true" : "false"});
    }
    void setMachineTokenHash(const std::string& machineID, const std::string& hash) override
    {
        db_.run("INSERT INTO machine_tokens(machine_id, token_hash) VALUES($1, $2) "
                "ON CONFLICT(machine_id) DO UPDATE SET token_hash = EXCLUDED.token_hash",
            {machineID, hash});
    }
    std::optional<std::string> machineTokenHash(const std::string& machineID) override
    {
        const auto rows = db_.run("SELECT token_hash FROM machine_tokens WHERE machine_id = $1", {machineID});
        return rows.empty() ? std::nullopt : std::optional(rows.text(0, 0));
    }

    void addRental(const Rental& rental) override
    {
        db_.run("INSERT INTO rentals(id, renter_id, machine_id, hourly_rate_paise, started_at, max_minutes, "
                "idle_minutes) VALUES($1, $2, $3, $4, $5, $6, $7)",
            {rental.id, rental.renterID, rental.machineID, rental.hourlyRate, rental.startedAt, rental.maxMinutes,
                rental.idleMinutes});
    }
    std::optional<Rental> rental(const std::string& rentalID) override
    {
        return firstRental(db_.run(rentalSQL, {rentalID}));
    }
    std::optional<Rental> runningRentalOn(const std::string& machineID) override
    {
        return firstRental(db_.run(rentalOnSQL, {machineID}));
    }
    std::optional<Rental> runningRentalOf(const std::string& renterID) override
    {
        return firstRental(db_.run(rentalOfSQL, {renterID}));
    }
    std::vector<Rental> runningRentals() override { return rentalsIn(db_.run(runningSQL)); }
    std::vector<Rental> rentalsOnListedMachines() override { return rentalsIn(db_.run(onListedSQL)); }
    std::vector<Rental> endedRentalsOf(const std::string& renterID) override
    {
        return rentalsIn(db_.run(endedOfSQL, {renterID}));
    }
    std::vector<Rental> endedRentalsHostedBy(const std::string& hostID) override
    {
        return rentalsIn(db_.run(endedHostedBySQL, {hostID}));
    }
    void setRentalActivity(const std::string& rentalID, Millis at) override
    {
        db_.run("UPDATE rentals SET last_activity_at = GREATEST(last_activity_at, $2::bigint) WHERE id = $1",
            {rentalID, at});
    }
    void setRentalReady(const std::string& rentalID, Millis at) override
    {
        db_.run("UPDATE rentals SET ready_at = $2 WHERE id = $1 AND ready_at IS NULL", {rentalID, at});
    }
    void endRental(const std::string& rentalID, Millis endedAt, const Bill& bill, EndReason reason) override
    {
        db_.run("UPDATE rentals SET ended_at = $2, minutes = $3, cost = $4, end_reason = $5 "
                "WHERE id = $1 AND ended_at IS NULL",
            {rentalID, endedAt, bill.minutes, bill.cost, endReasonName(reason)});
    }
    void setRentalAddress(const std::string& rentalID, const std::string& url) override
    {
        db_.run("INSERT INTO rental_addresses(rental_id, url) VALUES($1, $2) "
                "ON CONFLICT(rental_id) DO UPDATE SET url = EXCLUDED.url",
            {rentalID, url});
    }
    std::string rentalAddress(const std::string& rentalID) override
    {
        const auto rows = db_.run("SELECT url FROM rental_addresses WHERE rental_id = $1", {rentalID});
        return rows.empty() ? std::string() : rows.text(0, 0);
    }

    Paise balance(const std::string& userID) override
    {
        const auto rows = db_.run("SELECT balance FROM users WHERE id = $1", {userID});
        return rows.empty() ? 0 : rows.integer(0, 0);
    }
    void credit(const std::string& userID, Paise amount) override
    {
        db_.run("INSERT INTO users(id, balance) VALUES($1, $2) "
                "ON CONFLICT(id) DO UPDATE SET balance = users.balance + EXCLUDED.balance",
            {userID, amount});
    }

    void addOrder(const Order& order, Millis createdAt) override
    {
        db_.run("INSERT INTO orders(id, user_id, amount, created_at) VALUES($1, $2, $3, $4)",
            {order.id, order.userID, order.amount, createdAt});
    }
    std::optional<Order> order(const std::string& orderID) override
    {
        const auto rows = db_.run("SELECT id, user_id, amount FROM orders WHERE id = $1", {orderID});
        if (rows.empty())
            return std::nullopt;
        return Order{rows.text(0, 0), rows.text(0, 1), rows.integer(0, 2)};
    }
    bool isPaymentRecorded(const std::string& paymentID) override
    {
        return !db_.run("SELECT 1 FROM payments WHERE payment_id = $1", {paymentID}).empty();
    }
    bool isOrderPaid(const std::string& orderID) override
    {
        return !db_.run("SELECT 1 FROM payments WHERE order_id = $1", {orderID}).empty();
    }
    void addPayment(const Payment& payment, Millis createdAt) override
    {
        db_.run("INSERT INTO payments(payment_id, order_id, user_id, amount, created_at) VALUES($1, $2, $3, $4, $5)",
            {payment.paymentID, payment.orderID, payment.userID, payment.amount, createdAt});
    }
    std::vector<TopUp> topUpsOf(const std::string& userID) override
    {
        const auto rows = db_.run("SELECT amount, created_at FROM payments WHERE user_id = $1", {userID});
        std::vector<TopUp> topUps;
        for (int row = 0; row < rows.size(); ++row)
            topUps.push_back({rows.integer(row, 0), rows.integer(row, 1)});
        return topUps;
    }

private:
    PgConnection& db_;
};

// Rolls back unless committed; a connection that lost its server has nothing to roll back.
class PgTransaction {
public:
    PgTransaction(PgConnection& db, bool write) : db_(db)
    {
        if (write) {
            db_.run("BEGIN ISOLATION LEVEL READ COMMITTED");
            db_.run(lockWritersSQL);
        } else {
            db_.run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        }
    }
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;
    ~PgTransaction()
    {
        if (done_ || db_.broken())
            return;
        try {
            db_.run("ROLLBACK");
        } catch (const PostgresError&) {
            // The connection went with the failure; the server rolled back.
        }
    }
    void commit()
    {
        db_.run("COMMIT");
        done_ = true;
    }

private:
    PgConnection& db_;
    bool done_ = false;
};

} // namespace

class PostgresStore::Lease {
public:
    Lease(PostgresStore& store, std::unique_ptr<PgConnection> connection)
        : store_(store),
          connection_(std::move(connection))
    {
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { store_.giveBack(std::move(connection_)); }
    PgConnection& operator*() { return *connection_; }
    // The server went away: the next transaction opens a fresh connection.
    void discard() { connection_.reset(); }

private:
    PostgresStore& store_;
    std::unique_ptr<PgConnection> connection_;
};

PostgresStore::PostgresStore(std::string uri, std::size_t connections)
    : uri_(std::move(uri)),
      free_(std::max<std::size_t>(connections, 1))
{
    if (const auto malformed = malformedPostgresURI(uri_))
        throw PostgresError("bad database URI: " + *malformed, false);
    try {
        auto first = std::make_unique<PgConnection>(uri_);
        // Under the schema lock, processes starting together on an empty database create it once.
        first->exec("BEGIN");
        first->exec(lockSchemaSQL);
        first->exec(schema);
        first->exec("COMMIT");
        idle_.push_back(std::move(first));
    } catch (const PostgresError& error) {
        throw PostgresError(std::string("cannot open the database: ") + error.what(), error.connectionLost());
    }
}

PostgresStore::Lease PostgresStore::lease()
{
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return free_ > 0; });
    --free_;
    if (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(connection));
    }
    lock.unlock();
    try {
        return Lease(*this, std::make_unique<PgConnection>(uri_));
    } catch (...) {
        giveBack(nullptr);
        throw;
    }
}

void PostgresStore::giveBack(std::unique_ptr<PgConnection> connection)
{
    {
        std::lock_guard lock(mutex_);
        if (connection && !connection->broken())
            idle_.push_back(std::move(connection));
        ++free_;
    }
    available_.notify_one();
}

void PostgresStore::dropIdle()
{
    std::lock_guard lock(mutex_);
    idle_.clear(); // their slots stay free: connections are opened again on demand
}

std::optional<StorageError> PostgresStore::runTransaction(
    Access access, const std::function<bool(StoreTransaction&)>& work)
{
    try {
        Lease db = lease();
        try {
            PgTransaction transaction(*db, access == Access::write);
            PostgresTransaction data(*db);
            if (work(data))
                transaction.commit();
            return std::nullopt;
        } catch (const PostgresError& error) {
            if (error.connectionLost()) {
                db.discard();
                dropIdle();
            }
            throw;
        }
    } catch (const PostgresError& error) {
        return StorageError{error.what(), error.connectionLost()};
    }
}

} // namespace kestrova::server
