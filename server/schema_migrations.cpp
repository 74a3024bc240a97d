#include "server/schema_migrations.hpp"

#include "server/clock.hpp"
#include "server/sql_transaction.hpp"

#include <string>

namespace kestrova::server {

namespace {

// Version 1 is the schema each engine had before versions were recorded, as its store created it
// then: a database of that time, which has no versions, takes it as already there (every statement
// is conditional) and gains what it lacked.
constexpr const char* sqliteBeforeVersions = R"SQL(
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

// Money in paise and times in milliseconds since the epoch, as bigints.
constexpr const char* postgresBeforeVersions = R"SQL(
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
    end_reason        TEXT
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
-- Machines listed before owners could pause them are not paused.
ALTER TABLE machines ADD COLUMN IF NOT EXISTS paused BOOLEAN NOT NULL DEFAULT FALSE;
)SQL";

bool hasColumn(SqlConnection& db, const char* table, const char* column)
{
    bool found = false;
    db.run("SELECT 1 FROM pragma_table_info(?) WHERE name = ?", {table, column}, [&](const SqlRow&) { found = true; });
    return found;
}

// Files written before a column existed gain it; true when it was added just now.
bool addColumnIfMissing(SqlConnection& db, const char* table, const char* column, const std::string& definition)
{
    if (hasColumn(db, table, column))
        return false;
    db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + column + " " + definition);
    return true;
}

// SQLite files grew their columns one by one: each comes with values that keep the file's data
// meaning what it meant when it was written.
void sqliteBeforeVersionsStep(SqlConnection& db)
{
    db.exec(sqliteBeforeVersions);
    // Rates were rupees in a REAL column; money is whole paise.
    for (const std::string table : {"machines", "rentals"}) {
        addColumnIfMissing(db, table.c_str(), "hourly_rate_paise", "INTEGER NOT NULL DEFAULT 0");
        if (hasColumn(db, table.c_str(), "hourly_rate")) {
            db.exec("UPDATE " + table + " SET hourly_rate_paise = CAST(round(hourly_rate * 100) AS INTEGER)");
            db.exec("ALTER TABLE " + table + " DROP COLUMN hourly_rate");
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

// Both engines now key machines alike: by `seq`, the number the database gives each registration
// (the list's order), with the `id` every other table refers to unique; and both index machines by
// host, which the host's ledger reads by. SQLite had the key (its rowid, which a table cannot
// change without being rebuilt) and lacked the index; PostgreSQL the other way round.
constexpr const char* sqliteSameLayout = "CREATE INDEX IF NOT EXISTS machines_host ON machines(host_id)";
constexpr const char* postgresSameLayout = R"SQL(
ALTER TABLE machines DROP CONSTRAINT machines_pkey CASCADE;
ALTER TABLE machines DROP CONSTRAINT machines_seq_key;
ALTER TABLE machines ADD CONSTRAINT machines_pkey PRIMARY KEY (seq);
ALTER TABLE machines ADD CONSTRAINT machines_id_key UNIQUE (id);
ALTER TABLE machine_tokens ADD CONSTRAINT machine_tokens_machine_id_fkey FOREIGN KEY (machine_id) REFERENCES machines(id);
ALTER TABLE rentals ADD CONSTRAINT rentals_machine_id_fkey FOREIGN KEY (machine_id) REFERENCES machines(id);
)SQL";

// Each rental's name under a gateway (`<address_id>.<gateway>`), given when the rental starts; one
// label of a host name, so case-free, and unique across rentals, ended ones included, so an old
// address never reaches a new rental.
constexpr const char* rentalAddressIDs = R"SQL(
CREATE TABLE IF NOT EXISTS rental_address_ids (
    rental_id  TEXT PRIMARY KEY REFERENCES rentals(id),
    address_id TEXT NOT NULL UNIQUE
)
)SQL";

// Money leaving the marketplace: the marketplace's fee on each billed rental (0 before there was
// one), payouts of hosts' earnings, and the payment service's events already handled, so a
// redelivered one changes nothing. A user has at most one payout pending at a time, whichever
// process takes the request.
constexpr const char* moneyOut = R"SQL(
ALTER TABLE rentals ADD COLUMN fee BIGINT NOT NULL DEFAULT 0;
CREATE TABLE payouts (
    id                TEXT PRIMARY KEY,
    user_id           TEXT NOT NULL,
    amount            BIGINT NOT NULL,
    state             TEXT NOT NULL,
    fund_account_id   TEXT NOT NULL DEFAULT '',
    account_last_four TEXT NOT NULL DEFAULT '',
    created_at        BIGINT NOT NULL,
    settled_at        BIGINT
);
CREATE INDEX payouts_user ON payouts(user_id);
CREATE UNIQUE INDEX payouts_one_pending ON payouts(user_id) WHERE state = 'pending';
CREATE TABLE service_events (
    event_id    TEXT PRIMARY KEY,
    received_at BIGINT NOT NULL
);
)SQL";

// Servers linked to their owner's account by a one-time code. A link's device code and a key are
// kept as SHA-256 hashes only; a key exists once its link's poll handed it out. A machine a key
// registered belongs to that key, which unlinking revokes. Wrong codes are counted per subject
// (a user, a client address) for the attempt limit.
constexpr const char* hostLinks = R"SQL(
CREATE TABLE host_links (
    device_hash  TEXT PRIMARY KEY,
    user_code    TEXT NOT NULL UNIQUE,
    name         TEXT NOT NULL,
    gpu_name     TEXT NOT NULL,
    created_at   BIGINT NOT NULL,
    expires_at   BIGINT NOT NULL,
    last_poll_at BIGINT NOT NULL DEFAULT 0,
    approved_by  TEXT,
    key_id       TEXT
);
CREATE TABLE host_keys (
    id         TEXT PRIMARY KEY,
    key_hash   TEXT NOT NULL UNIQUE,
    user_id    TEXT NOT NULL,
    name       TEXT NOT NULL,
    gpu_name   TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    revoked_at BIGINT
);
CREATE INDEX host_keys_user ON host_keys(user_id);
CREATE TABLE link_failures (
    subject TEXT NOT NULL,
    at      BIGINT NOT NULL
);
CREATE INDEX link_failures_subject ON link_failures(subject, at);
ALTER TABLE machines ADD COLUMN host_key_id TEXT;
CREATE INDEX machines_host_key ON machines(host_key_id);
)SQL";

// Automatic ends are found by a due time on each running rental instead of by reading them all, and
// the list pages in each of its orders along an index of the listed machines. Rentals running
// from before are looked at by the first operation (due 0), which sets their real due time.
constexpr const char* dueTimesAndListPages = R"SQL(
ALTER TABLE rentals ADD COLUMN due_at BIGINT NOT NULL DEFAULT 0;
CREATE INDEX rentals_due ON rentals(due_at, id) WHERE ended_at IS NULL;
CREATE INDEX machines_offered_price ON machines(hourly_rate_paise, seq) WHERE listed;
CREATE INDEX machines_offered_price_descending ON machines(hourly_rate_paise DESC, seq) WHERE listed;
CREATE INDEX machines_offered_memory ON machines(vram_gb DESC, seq) WHERE listed;
CREATE INDEX machines_offered ON machines(seq) WHERE listed;
)SQL";

// PostgreSQL plans without sorting (sql_dialect.cpp), so an ordered read walks an index of its
// order: a linked server's machines, newest first, along one by key and registration.
constexpr const char* hostKeyMachinesNewest = R"SQL(
CREATE INDEX machines_host_key_newest ON machines(host_key_id, seq);
DROP INDEX machines_host_key;
)SQL";

} // namespace

Migration::Step sqlStep(const char* sql)
{
    return [sql](SqlConnection& db) { db.exec(sql); };
}

const std::vector<Migration>& schemaMigrations()
{
    static const std::vector<Migration> migrations{
        {1, sqliteBeforeVersionsStep, sqlStep(postgresBeforeVersions)},
        {2, sqlStep(sqliteSameLayout), sqlStep(postgresSameLayout)},
        {3, sqlStep(moneyOut), sqlStep(moneyOut)},
        {4, sqlStep(hostLinks), sqlStep(hostLinks)},
        {5, sqlStep(dueTimesAndListPages), sqlStep(dueTimesAndListPages)},
        {6, sqlStep(rentalAddressIDs), sqlStep(rentalAddressIDs)},
        {7, sqlStep(hostKeyMachinesNewest), sqlStep(hostKeyMachinesNewest)},
    };
    return migrations;
}

std::int64_t schemaVersion(SqlConnection& db)
{
    std::int64_t version = 0;
    db.run("SELECT version FROM schema_migrations ORDER BY version DESC LIMIT 1", {},
        [&](const SqlRow& row) { version = row.integer(0); });
    return version;
}

void migrate(SqlConnection& db, const std::vector<Migration>& migrations)
{
    const std::int64_t latest = migrations.empty() ? 0 : migrations.back().version;
    for (const auto& migration : migrations) {
        SqlTransaction step(db, SqlAccess::schemaChange);
        db.exec(
            "CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, applied_at BIGINT NOT NULL)");
        const auto current = schemaVersion(db);
        if (current > latest) {
            throw SqlError("the database has schema version " + std::to_string(current) + ", newer than this server's "
                + std::to_string(latest));
        }
        if (current >= migration.version)
            continue;
        (db.dialect().engine == SqlEngine::sqlite ? migration.sqlite : migration.postgres)(db);
        db.run("INSERT INTO schema_migrations(version, applied_at) VALUES(?, ?)", {migration.version, systemClock()});
        step.commit();
    }
}

} // namespace kestrova::server
