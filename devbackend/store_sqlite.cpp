#include "devbackend/store_sqlite.hpp"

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
    listed      INTEGER NOT NULL DEFAULT 1
    -- driver_version and cuda_version: added by addColumnIfMissing, so older files gain them too
);
CREATE TABLE IF NOT EXISTS machine_tokens (
    machine_id TEXT PRIMARY KEY REFERENCES machines(id),
    token_hash TEXT NOT NULL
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
-- An address belongs to the rental during which the host reported it.
CREATE TABLE IF NOT EXISTS rental_addresses (
    rental_id TEXT PRIMARY KEY REFERENCES rentals(id),
    url       TEXT NOT NULL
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

// The rental readers share their columns, read by rentalFrom.
constexpr const char* rentalSQL = "SELECT id, renter_id, machine_id, hourly_rate, started_at, ended_at IS NOT NULL "
                                  "FROM rentals WHERE id = ?1";
constexpr const char* rentalOnSQL = "SELECT id, renter_id, machine_id, hourly_rate, started_at, ended_at IS NOT NULL "
                                    "FROM rentals WHERE machine_id = ?1 AND ended_at IS NULL";
constexpr const char* rentalOfSQL = "SELECT id, renter_id, machine_id, hourly_rate, started_at, ended_at IS NOT NULL "
                                    "FROM rentals WHERE renter_id = ?1 AND ended_at IS NULL";
constexpr const char* runningSQL = "SELECT id, renter_id, machine_id, hourly_rate, started_at, ended_at IS NOT NULL "
                                   "FROM rentals WHERE ended_at IS NULL";

Rental rentalFrom(const Statement& row)
{
    return Rental{row.text(0), row.text(1), row.text(2), row.real(3), row.integer(4), row.integer(5) != 0};
}

// Databases written before a column existed gain it, empty for their rows.
void addColumnIfMissing(Connection& db, const std::string& table, const std::string& column)
{
    auto columns = db.prepare(("PRAGMA table_info(" + table + ")").c_str());
    while (columns.step()) {
        if (columns.text(1) == column)
            return;
    }
    db.exec(("ALTER TABLE " + table + " ADD COLUMN " + column + " TEXT NOT NULL DEFAULT ''").c_str());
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
        db_.prepare("INSERT INTO machines(id, host_id, gpu_name, vram_gb, hourly_rate, driver_version, cuda_version) "
                    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)")
            .bind(1, machine.id)
            .bind(2, machine.hostId)
            .bind(3, machine.gpuName)
            .bind(4, machine.vramGb)
            .bind(5, machine.hourlyRate)
            .bind(6, machine.driverVersion)
            .bind(7, machine.cudaVersion)
            .run();
    }
    std::optional<Machine> machine(const std::string& machineID) override
    {
        return findOne(db_,
            "SELECT id, host_id, gpu_name, vram_gb, hourly_rate, listed, "
            "EXISTS(SELECT 1 FROM rentals WHERE machine_id = m.id AND ended_at IS NULL), driver_version, cuda_version "
            "FROM machines m WHERE id = ?1",
            machineID, [](const Statement& row) {
                return Machine{row.text(0), row.text(1), row.text(2), row.integer(3), row.real(4), row.integer(5) != 0,
                    row.integer(6) != 0, row.text(7), row.text(8)};
            });
    }
    std::vector<MachineListing> freeMachines() override
    {
        auto query
            = db_.prepare("SELECT id, gpu_name, vram_gb, hourly_rate, driver_version, cuda_version FROM machines m "
                          "WHERE listed = 1 AND NOT EXISTS "
                          "(SELECT 1 FROM rentals WHERE machine_id = m.id AND ended_at IS NULL) ORDER BY seq");
        std::vector<MachineListing> machines;
        while (query.step()) {
            machines.push_back(
                {query.text(0), query.text(1), query.integer(2), query.real(3), query.text(4), query.text(5)});
        }
        return machines;
    }
    void unlistMachine(const std::string& machineID) override
    {
        db_.prepare("UPDATE machines SET listed = 0 WHERE id = ?1").bind(1, machineID).run();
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
        db_.prepare(
               "INSERT INTO rentals(id, renter_id, machine_id, hourly_rate, started_at) VALUES(?1, ?2, ?3, ?4, ?5)")
            .bind(1, rental.id)
            .bind(2, rental.renterId)
            .bind(3, rental.machineID)
            .bind(4, rental.hourlyRate)
            .bind(5, rental.startedAt)
            .run();
    }
    std::optional<Rental> rental(const std::string& rentalId) override
    {
        return findOne(db_, rentalSQL, rentalId, rentalFrom);
    }
    std::optional<Rental> runningRentalOn(const std::string& machineID) override
    {
        return findOne(db_, rentalOnSQL, machineID, rentalFrom);
    }
    std::optional<Rental> runningRentalOf(const std::string& renterId) override
    {
        return findOne(db_, rentalOfSQL, renterId, rentalFrom);
    }
    std::vector<Rental> runningRentals() override
    {
        auto query = db_.prepare(runningSQL);
        std::vector<Rental> rentals;
        while (query.step())
            rentals.push_back(rentalFrom(query));
        return rentals;
    }
    void endRental(const std::string& rentalId, Millis endedAt, const Bill& bill) override
    {
        db_.prepare("UPDATE rentals SET ended_at = ?2, minutes = ?3, cost = ?4 WHERE id = ?1 AND ended_at IS NULL")
            .bind(1, rentalId)
            .bind(2, endedAt)
            .bind(3, bill.minutes)
            .bind(4, bill.cost)
            .run();
    }
    void setRentalAddress(const std::string& rentalId, const std::string& url) override
    {
        db_.prepare("INSERT OR REPLACE INTO rental_addresses(rental_id, url) VALUES(?1, ?2)")
            .bind(1, rentalId)
            .bind(2, url)
            .run();
    }
    std::string rentalAddress(const std::string& rentalId) override
    {
        return findOne(db_, "SELECT url FROM rental_addresses WHERE rental_id = ?1", rentalId,
            [](const Statement& row) { return row.text(0); })
            .value_or("");
    }

    Paise balance(const std::string& userId) override
    {
        return findOne(db_, "SELECT balance FROM users WHERE id = ?1", userId, [](const Statement& row) {
            return row.integer(0);
        }).value_or(0);
    }
    void credit(const std::string& userId, Paise amount) override
    {
        db_.prepare(
               "INSERT INTO users(id, balance) VALUES(?1, ?2) ON CONFLICT(id) DO UPDATE SET balance = balance + ?2")
            .bind(1, userId)
            .bind(2, amount)
            .run();
    }

    void addOrder(const Order& order, Millis createdAt) override
    {
        db_.prepare("INSERT INTO orders(id, user_id, amount, created_at) VALUES(?1, ?2, ?3, ?4)")
            .bind(1, order.id)
            .bind(2, order.userId)
            .bind(3, order.amount)
            .bind(4, createdAt)
            .run();
    }
    std::optional<Order> order(const std::string& orderId) override
    {
        return findOne(db_, "SELECT id, user_id, amount FROM orders WHERE id = ?1", orderId, [](const Statement& row) {
            return Order{row.text(0), row.text(1), row.integer(2)};
        });
    }
    bool isPaymentRecorded(const std::string& paymentId) override
    {
        return exists(db_, "SELECT 1 FROM payments WHERE payment_id = ?1", paymentId);
    }
    bool isOrderPaid(const std::string& orderId) override
    {
        return exists(db_, "SELECT 1 FROM payments WHERE order_id = ?1", orderId);
    }
    void addPayment(const Payment& payment, Millis createdAt) override
    {
        db_.prepare(
               "INSERT INTO payments(payment_id, order_id, user_id, amount, created_at) VALUES(?1, ?2, ?3, ?4, ?5)")
            .bind(1, payment.paymentId)
            .bind(2, payment.orderId)
            .bind(3, payment.userId)
            .bind(4, payment.amount)
            .bind(5, createdAt)
            .run();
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
            addColumnIfMissing(*connection, "machines", "driver_version");
            addColumnIfMissing(*connection, "machines", "cuda_version");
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

std::optional<std::string> SqliteStore::runTransaction(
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
        return error.what();
    }
}

} // namespace kestrova::devbackend
