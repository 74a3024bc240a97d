#include "server/store_sqlite.hpp"

namespace kestrova::server {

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
    listed      INTEGER NOT NULL DEFAULT 1
    -- hourly_rate_paise, driver_version, cuda_version, last_heard_at, paused: added by addColumnIfMissing, so
    -- older files gain them too
);
CREATE TABLE IF NOT EXISTS machine_tokens (
    machine_id TEXT PRIMARY KEY REFERENCES machines(id),
    token_hash TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS rentals (
    id          TEXT PRIMARY KEY,
    renter_id   TEXT NOT NULL,
    machine_id  TEXT NOT NULL REFERENCES machines(id),
    started_at  INTEGER NOT NULL,
    ended_at    INTEGER,
    minutes     INTEGER,
    cost        INTEGER
    -- hourly_rate_paise, ready_at, end_reason, max_minutes, idle_minutes, last_activity_at: added by
    -- addColumnIfMissing
);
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
CREATE INDEX IF NOT EXISTS payments_user ON payments(user_id);
)SQL";

// The rental readers share their columns, read by rentalFrom.
#define RENTAL_COLUMNS                                                                                                 \
    "SELECT r.id, r.renter_id, r.machine_id, r.hourly_rate_paise, r.started_at, r.ended_at, r.ready_at, r.minutes, r.cost, " \
    "r.end_reason, r.max_minutes, r.idle_minutes, r.last_activity_at FROM rentals r "
constexpr const char* rentalSQL = RENTAL_COLUMNS "WHERE r.id = ?1";
constexpr const char* rentalOnSQL = RENTAL_COLUMNS "WHERE r.machine_id = ?1 AND r.ended_at IS NULL";
constexpr const char* rentalOfSQL = RENTAL_COLUMNS "WHERE r.renter_id = ?1 AND r.ended_at IS NULL";
constexpr const char* runningSQL = RENTAL_COLUMNS "WHERE r.ended_at IS NULL";
constexpr const char* onListedSQL
    = RENTAL_COLUMNS "JOIN machines m ON m.id = r.machine_id WHERE m.listed = 1";
constexpr const char* endedOfSQL = RENTAL_COLUMNS "WHERE r.renter_id = ?1 AND r.ended_at IS NOT NULL";
constexpr const char* endedHostedBySQL
    = RENTAL_COLUMNS "JOIN machines m ON m.id = r.machine_id WHERE m.host_id = ?1 AND r.ended_at IS NOT NULL";
#undef RENTAL_COLUMNS

Rental rentalFrom(const Statement& row)
{
    Rental rental{row.text(0), row.text(1), row.text(2), row.integer(3), row.integer(4), !row.isNull(5)};
    if (!row.isNull(6))
        rental.readyAt = row.integer(6);
    if (!row.isNull(10))
        rental.maxMinutes = row.integer(10);
    if (!row.isNull(11))
        rental.idleMinutes = row.integer(11);
    if (!row.isNull(12))
        rental.lastActivityAt = row.integer(12);
    if (rental.ended) {
        rental.endedAt = row.integer(5);
        rental.bill = {row.integer(7), row.integer(8)};
        rental.endReason = endReasonNamed(row.text(9)).value_or(EndReason::stopped);
    }
    return rental;
}

std::vector<Rental> rentalsFrom(Statement& query)
{
    std::vector<Rental> rentals;
    while (query.step())
        rentals.push_back(rentalFrom(query));
    return rentals;
}

bool hasColumn(Connection& db, const char* table, const char* column)
{
    auto columns = db.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    columns.bind(1, table).bind(2, column);
    return columns.step();
}

// Databases written before a column existed gain it; true when it was added just now.
bool addColumnIfMissing(Connection& db, const char* table, const char* column, const std::string& definition)
{
    if (hasColumn(db, table, column))
        return false;
    db.exec(("ALTER TABLE " + std::string(table) + " ADD COLUMN " + column + " " + definition).c_str());
    return true;
}

// Files from before hosts were heard from and rentals were billed from their address: the columns
// come with values that keep their data meaning what it meant.
void upgrade(Connection& db)
{
    // Rates were rupees in a REAL column; money is whole paise.
    for (const std::string table : {"machines", "rentals"}) {
        addColumnIfMissing(db, table.c_str(), "hourly_rate_paise", "INTEGER NOT NULL DEFAULT 0");
        if (hasColumn(db, table.c_str(), "hourly_rate")) {
            db.exec(("UPDATE " + table + " SET hourly_rate_paise = CAST(round(hourly_rate * 100) AS INTEGER)").c_str());
            db.exec(("ALTER TABLE " + table + " DROP COLUMN hourly_rate").c_str());
        }
    }
    addColumnIfMissing(db, "machines", "driver_version", "TEXT NOT NULL DEFAULT ''");
    addColumnIfMissing(db, "machines", "cuda_version", "TEXT NOT NULL DEFAULT ''");
    // Hosts still polling stay listed; the others leave the list once the silence limit has passed.
    if (addColumnIfMissing(db, "machines", "last_heard_at", "INTEGER NOT NULL DEFAULT 0"))
        db.exec("UPDATE machines SET last_heard_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)");
    // Machines listed before owners could pause them are not paused.
    addColumnIfMissing(db, "machines", "paused", "INTEGER NOT NULL DEFAULT 0");
    // A running rental with an address was billed from its start and goes on so.
    if (addColumnIfMissing(db, "rentals", "ready_at", "INTEGER")) {
        db.exec("UPDATE rentals SET ready_at = started_at WHERE ended_at IS NULL "
                "AND id IN (SELECT rental_id FROM rental_addresses)");
    }
    // Only stops and unlisting ended rentals then, and wallets that ran dry; which one is not known.
    if (addColumnIfMissing(db, "rentals", "end_reason", "TEXT"))
        db.exec("UPDATE rentals SET end_reason = 'stopped' WHERE ended_at IS NOT NULL");
    // Rentals from before renters chose when to stop run until stopped, as they did.
    addColumnIfMissing(db, "rentals", "max_minutes", "INTEGER");
    addColumnIfMissing(db, "rentals", "idle_minutes", "INTEGER");
    addColumnIfMissing(db, "rentals", "last_activity_at", "INTEGER");
}

// Runs a query keyed by one text and reads its first row, if any.
template<class Read> auto findOne(Connection& db, const char* sql, const std::string& key, Read read)
{
    auto query = db.prepare(sql);
    query.bind(1, key);
    return query.step() ? std::optional(read(query)) : std::nullopt;
}

bool exists(Connection& db, const char* sql, const std::string& key)
{
    auto query = db.prepare(sql);
    query.bind(1, key);
    return query.step();
}

class SqliteTransaction final : public StoreTransaction {
public:
    explicit SqliteTransaction(Connection& db) : db_(db) { }

    void addMachine(const Machine& machine) override
    {
        db_.prepare("INSERT INTO machines(id, host_id, gpu_name, vram_gb, hourly_rate_paise, driver_version, cuda_version, "
                    "last_heard_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
            .bind(1, machine.id)
            .bind(2, machine.hostID)
            .bind(3, machine.gpuName)
            .bind(4, machine.vramGb)
            .bind(5, machine.hourlyRate)
            .bind(6, machine.driverVersion)
            .bind(7, machine.cudaVersion)
            .bind(8, machine.lastHeardAt)
            .run();
    }
    std::optional<Machine> machine(const std::string& machineID) override
    {
        return findOne(db_,
            "SELECT id, host_id, gpu_name, vram_gb, hourly_rate_paise, listed, "
            "EXISTS(SELECT 1 FROM rentals WHERE machine_id = m.id AND ended_at IS NULL), driver_version, cuda_version, "
            "last_heard_at, paused FROM machines m WHERE id = ?1",
            machineID, [](const Statement& row) {
                return Machine{row.text(0), row.text(1), row.text(2), row.integer(3), row.integer(4), row.integer(5) != 0,
                    row.integer(6) != 0, row.text(7), row.text(8), row.integer(9), row.integer(10) != 0};
            });
    }
    std::vector<MachineListing> freeMachines() override
    {
        auto query
            = db_.prepare("SELECT id, gpu_name, vram_gb, hourly_rate_paise, driver_version, cuda_version, last_heard_at, "
                          "paused FROM machines m WHERE listed = 1 AND NOT EXISTS "
                          "(SELECT 1 FROM rentals WHERE machine_id = m.id AND ended_at IS NULL) ORDER BY seq");
        std::vector<MachineListing> machines;
        while (query.step()) {
            machines.push_back({query.text(0), query.text(1), query.integer(2), query.integer(3), query.text(4),
                query.text(5), query.integer(6), query.integer(7) != 0});
        }
        return machines;
    }
    void unlistMachine(const std::string& machineID) override
    {
        db_.prepare("UPDATE machines SET listed = 0 WHERE id = ?1").bind(1, machineID).run();
    }
    void setLastHeardAt(const std::string& machineID, Millis at) override
    {
        db_.prepare("UPDATE machines SET last_heard_at = ?2 WHERE id = ?1").bind(1, machineID).bind(2, at).run();
    }
    void setMachinePaused(const std::string& machineID, bool paused) override
    {
        db_.prepare("UPDATE machines SET paused = ?2 WHERE id = ?1").bind(1, machineID).bind(2, paused ? 1 : 0).run();
    }
    void setMachineTokenHash(const std::string& machineID, const std::string& hash) override
    {
        db_.prepare("INSERT OR REPLACE INTO machine_tokens(machine_id, token_hash) VALUES(?1, ?2)")
            .bind(1, machineID)
            .bind(2, hash)
            .run();
    }
    std::optional<std::string> machineTokenHash(const std::string& machineID) override
    {
        return findOne(db_, "SELECT token_hash FROM machine_tokens WHERE machine_id = ?1", machineID,
            [](const Statement& row) { return row.text(0); });
    }

    void addRental(const Rental& rental) override
    {
        db_.prepare("INSERT INTO rentals(id, renter_id, machine_id, hourly_rate_paise, started_at, max_minutes, "
                    "idle_minutes) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)")
            .bind(1, rental.id)
            .bind(2, rental.renterID)
            .bind(3, rental.machineID)
            .bind(4, rental.hourlyRate)
            .bind(5, rental.startedAt)
            .bind(6, rental.maxMinutes)
            .bind(7, rental.idleMinutes)
            .run();
    }
    std::optional<Rental> rental(const std::string& rentalID) override
    {
        return findOne(db_, rentalSQL, rentalID, rentalFrom);
    }
    std::optional<Rental> runningRentalOn(const std::string& machineID) override
    {
        return findOne(db_, rentalOnSQL, machineID, rentalFrom);
    }
    std::optional<Rental> runningRentalOf(const std::string& renterID) override
    {
        return findOne(db_, rentalOfSQL, renterID, rentalFrom);
    }
    std::vector<Rental> runningRentals() override
    {
        auto query = db_.prepare(runningSQL);
        return rentalsFrom(query);
    }
    std::vector<Rental> rentalsOnListedMachines() override
    {
        auto query = db_.prepare(onListedSQL);
        return rentalsFrom(query);
    }
    std::vector<Rental> endedRentalsOf(const std::string& renterID) override
    {
        auto query = db_.prepare(endedOfSQL);
        return rentalsFrom(query.bind(1, renterID));
    }
    std::vector<Rental> endedRentalsHostedBy(const std::string& hostID) override
    {
        auto query = db_.prepare(endedHostedBySQL);
        return rentalsFrom(query.bind(1, hostID));
    }
    void setRentalActivity(const std::string& rentalID, Millis at) override
    {
        db_.prepare("UPDATE rentals SET last_activity_at = max(coalesce(last_activity_at, ?2), ?2) WHERE id = ?1")
            .bind(1, rentalID)
            .bind(2, at)
            .run();
    }
    void setRentalReady(const std::string& rentalID, Millis at) override
    {
        db_.prepare("UPDATE rentals SET ready_at = ?2 WHERE id = ?1 AND ready_at IS NULL")
            .bind(1, rentalID)
            .bind(2, at)
            .run();
    }
    void endRental(const std::string& rentalID, Millis endedAt, const Bill& bill, EndReason reason) override
    {
        db_.prepare("UPDATE rentals SET ended_at = ?2, minutes = ?3, cost = ?4, end_reason = ?5 "
                    "WHERE id = ?1 AND ended_at IS NULL")
            .bind(1, rentalID)
            .bind(2, endedAt)
            .bind(3, bill.minutes)
            .bind(4, bill.cost)
            .bind(5, endReasonName(reason))
            .run();
    }
    void setRentalAddress(const std::string& rentalID, const std::string& url) override
    {
        db_.prepare("INSERT OR REPLACE INTO rental_addresses(rental_id, url) VALUES(?1, ?2)")
            .bind(1, rentalID)
            .bind(2, url)
            .run();
    }
    std::string rentalAddress(const std::string& rentalID) override
    {
        return findOne(db_, "SELECT url FROM rental_addresses WHERE rental_id = ?1", rentalID,
            [](const Statement& row) { return row.text(0); })
            .value_or("");
    }

    Paise balance(const std::string& userID) override
    {
        return findOne(db_, "SELECT balance FROM users WHERE id = ?1", userID, [](const Statement& row) {
            return row.integer(0);
        }).value_or(0);
    }
    void credit(const std::string& userID, Paise amount) override
    {
        db_.prepare(
               "INSERT INTO users(id, balance) VALUES(?1, ?2) ON CONFLICT(id) DO UPDATE SET balance = balance + ?2")
            .bind(1, userID)
            .bind(2, amount)
            .run();
    }

    void addOrder(const Order& order, Millis createdAt) override
    {
        db_.prepare("INSERT INTO orders(id, user_id, amount, created_at) VALUES(?1, ?2, ?3, ?4)")
            .bind(1, order.id)
            .bind(2, order.userID)
            .bind(3, order.amount)
            .bind(4, createdAt)
            .run();
    }
    std::optional<Order> order(const std::string& orderID) override
    {
        return findOne(db_, "SELECT id, user_id, amount FROM orders WHERE id = ?1", orderID, [](const Statement& row) {
            return Order{row.text(0), row.text(1), row.integer(2)};
        });
    }
    bool isPaymentRecorded(const std::string& paymentID) override
    {
        return exists(db_, "SELECT 1 FROM payments WHERE payment_id = ?1", paymentID);
    }
    bool isOrderPaid(const std::string& orderID) override
    {
        return exists(db_, "SELECT 1 FROM payments WHERE order_id = ?1", orderID);
    }
    void addPayment(const Payment& payment, Millis createdAt) override
    {
        db_.prepare(
               "INSERT INTO payments(payment_id, order_id, user_id, amount, created_at) VALUES(?1, ?2, ?3, ?4, ?5)")
            .bind(1, payment.paymentID)
            .bind(2, payment.orderID)
            .bind(3, payment.userID)
            .bind(4, payment.amount)
            .bind(5, createdAt)
            .run();
    }
    std::vector<TopUp> topUpsOf(const std::string& userID) override
    {
        auto query = db_.prepare("SELECT amount, created_at FROM payments WHERE user_id = ?1");
        query.bind(1, userID);
        std::vector<TopUp> topUps;
        while (query.step())
            topUps.push_back({query.integer(0), query.integer(1)});
        return topUps;
    }

private:
    Connection& db_;
};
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
            upgrade(*connection);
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

std::optional<StorageError> SqliteStore::runTransaction(
    Access access, const std::function<bool(StoreTransaction&)>& work)
{
    try {
        Lease db = lease();
        Transaction transaction(*db, access == Access::write ? Transaction::Kind::write : Transaction::Kind::read);
        SqliteTransaction data(*db);
        if (work(data))
            transaction.commit();
        return std::nullopt;
    } catch (const SqliteError& error) {
        return StorageError{error.what()};
    }
}

} // namespace kestrova::server
