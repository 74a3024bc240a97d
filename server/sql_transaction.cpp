#include "server/sql_transaction.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <type_traits>

namespace kestrova::server {

namespace {

// Every row a statement returns, each read by `read(row)`.
template<class Read> auto all(SqlConnection& db, const char* sql, std::initializer_list<SqlValue> params, Read read)
{
    std::vector<std::invoke_result_t<Read&, const SqlRow&>> rows;
    db.run(sql, params, [&](const SqlRow& row) { rows.push_back(read(row)); });
    return rows;
}

// The first row a statement returns, if any.
template<class Read> auto first(SqlConnection& db, const char* sql, std::initializer_list<SqlValue> params, Read read)
{
    std::optional<std::invoke_result_t<Read&, const SqlRow&>> found;
    db.run(sql, params, [&](const SqlRow& row) {
        if (!found)
            found = read(row);
    });
    return found;
}

bool exists(SqlConnection& db, const char* sql, const std::string& key)
{
    return first(db, sql, {key}, [](const SqlRow&) { return true; }).has_value();
}

std::string firstText(const SqlRow& row) { return row.text(0); }

const std::vector<const char*>& beginStatements(const SqlDialect& dialect, SqlAccess access)
{
    static const std::vector<const char*> none;
    switch (access) {
    case SqlAccess::read:
        return dialect.beginRead;
    case SqlAccess::glance:
        return none;
    case SqlAccess::write:
        return dialect.beginWrite;
    case SqlAccess::schemaChange:
        return dialect.beginSchemaChange;
    }
    return dialect.beginWrite;
}

// The rental readers share their columns, read by rentalFrom.
#define RENTAL_COLUMNS                                                                                                 \
    "SELECT r.id, r.renter_id, r.machine_id, r.hourly_rate_paise, r.started_at, r.ended_at, r.ready_at, "              \
    "r.minutes, r.cost, r.end_reason, r.max_minutes, r.idle_minutes, r.last_activity_at, r.fee FROM rentals r "
constexpr const char* rentalSQL = RENTAL_COLUMNS "WHERE r.id = ?";
constexpr const char* rentalAtAddressIDSQL
    = RENTAL_COLUMNS "JOIN rental_address_ids a ON a.rental_id = r.id WHERE a.address_id = ?";
constexpr const char* rentalOnSQL = RENTAL_COLUMNS "WHERE r.machine_id = ? AND r.ended_at IS NULL";
constexpr const char* rentalOfSQL = RENTAL_COLUMNS "WHERE r.renter_id = ? AND r.ended_at IS NULL";
constexpr const char* runningSQL = RENTAL_COLUMNS "WHERE r.ended_at IS NULL";
// The machines come as one parameter whatever their number: a JSON array on SQLite, an array on
// PostgreSQL, whose planner then looks each up in the index of rentals by machine.
constexpr const char* onMachinesSQLite = RENTAL_COLUMNS "WHERE r.machine_id IN (SELECT value FROM json_each(?))";
constexpr const char* onMachinesPostgres = RENTAL_COLUMNS "WHERE r.machine_id = ANY(CAST(? AS text[]))";
constexpr const char* endedOfSQL = RENTAL_COLUMNS "WHERE r.renter_id = ? AND r.ended_at IS NOT NULL";
constexpr const char* endedHostedBySQL
    = RENTAL_COLUMNS "JOIN machines m ON m.id = r.machine_id WHERE m.host_id = ? AND r.ended_at IS NOT NULL";
#undef RENTAL_COLUMNS

// The machine readers share their columns, read by machineFrom.
#define MACHINE_COLUMNS                                                                                                \
    "SELECT id, host_id, gpu_name, vram_gb, hourly_rate_paise, listed, "                                               \
    "EXISTS(SELECT 1 FROM rentals WHERE machine_id = m.id AND ended_at IS NULL), driver_version, cuda_version, "       \
    "last_heard_at, paused, host_key_id FROM machines m "

Machine machineFrom(const SqlRow& row)
{
    return Machine{row.text(0), row.text(1), row.text(2), row.integer(3), row.integer(4), row.boolean(5),
        row.boolean(6), row.text(7), row.text(8), row.integer(9), row.boolean(10),
        row.isNull(11) ? std::string() : row.text(11)};
}

#define HOST_LINK_COLUMNS                                                                                              \
    "SELECT device_hash, user_code, name, gpu_name, created_at, expires_at, last_poll_at, approved_by, key_id "        \
    "FROM host_links "

HostLink hostLinkFrom(const SqlRow& row)
{
    return HostLink{row.text(0), row.text(1), row.text(2), row.text(3), row.integer(4), row.integer(5), row.integer(6),
        row.isNull(7) ? std::string() : row.text(7), row.isNull(8) ? std::string() : row.text(8)};
}

#define HOST_KEY_COLUMNS "SELECT id, user_id, name, gpu_name, created_at, revoked_at FROM host_keys "

HostKey hostKeyFrom(const SqlRow& row)
{
    return HostKey{row.text(0), row.text(1), row.text(2), row.text(3), row.integer(4), !row.isNull(5)};
}

// One text per order, each with an index of its own (schema step 5); the filters are always
// bound, with values that let everything through when not asked for. After the first page, the
// leading bound lets the index start at the cursor.
#define OFFERED_COLUMNS                                                                                                \
    "SELECT m.seq, m.id, m.gpu_name, m.vram_gb, m.hourly_rate_paise, m.driver_version, m.cuda_version, "               \
    "m.last_heard_at, m.host_id FROM machines m WHERE m.listed AND NOT m.paused AND m.last_heard_at > ? "              \
    "AND m.vram_gb >= ? AND m.hourly_rate_paise <= ? AND lower(m.gpu_name) LIKE lower(?) ESCAPE '!' "                  \
    "AND NOT EXISTS (SELECT 1 FROM rentals r WHERE r.machine_id = m.id AND r.ended_at IS NULL) "
constexpr const char* offeredByRegistrationSQL = OFFERED_COLUMNS "AND m.seq > ? ORDER BY m.seq LIMIT ?";
constexpr const char* offeredByPriceSQL
    = OFFERED_COLUMNS "AND m.hourly_rate_paise >= ? AND (m.hourly_rate_paise > ? OR m.seq > ?) "
                      "ORDER BY m.hourly_rate_paise, m.seq LIMIT ?";
constexpr const char* offeredByPriceDescendingSQL
    = OFFERED_COLUMNS "AND m.hourly_rate_paise <= ? AND (m.hourly_rate_paise < ? OR m.seq > ?) "
                      "ORDER BY m.hourly_rate_paise DESC, m.seq LIMIT ?";
constexpr const char* offeredByMemorySQL = OFFERED_COLUMNS "AND m.vram_gb <= ? AND (m.vram_gb < ? OR m.seq > ?) "
                                                           "ORDER BY m.vram_gb DESC, m.seq LIMIT ?";
#undef OFFERED_COLUMNS

// PostgreSQL's text form of a text array: each element quoted, its quotes and backslashes escaped.
std::string postgresTextArray(const std::vector<std::string>& texts)
{
    std::string array = "{";
    for (const auto& text : texts) {
        if (array.size() > 1)
            array += ',';
        array += '"';
        for (const char c : text) {
            if (c == '"' || c == '\\')
                array += '\\';
            array += c;
        }
        array += '"';
    }
    return array + '}';
}

// A substring match in LIKE, with LIKE's own characters taken as text.
std::string containsPattern(const std::string& text)
{
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '!')
            pattern += '!';
        pattern += c;
    }
    return pattern + '%';
}

MachineListing listingFrom(const SqlRow& row)
{
    return MachineListing{row.integer(0), row.text(1), row.text(2), row.integer(3), row.integer(4), row.text(5),
        row.text(6), row.integer(7), row.text(8)};
}

Rental rentalFrom(const SqlRow& row)
{
    Rental rental{row.text(0), row.text(1), row.text(2), row.integer(3), row.integer(4), !row.isNull(5),
        row.optionalInteger(6), row.optionalInteger(10), row.optionalInteger(11), row.optionalInteger(12)};
    if (rental.ended) {
        rental.endedAt = row.integer(5);
        rental.bill = {row.integer(7), row.integer(8), row.integer(13)};
        rental.endReason = endReasonNamed(row.text(9)).value_or(EndReason::stopped);
    }
    return rental;
}

#define PAYOUT_COLUMNS                                                                                                 \
    "SELECT id, user_id, amount, state, fund_account_id, account_last_four, created_at, settled_at FROM payouts "
constexpr const char* payoutSQL = PAYOUT_COLUMNS "WHERE id = ?";
constexpr const char* pendingPayoutOfSQL = PAYOUT_COLUMNS "WHERE user_id = ? AND state = 'pending'";
constexpr const char* payoutsOfSQL = PAYOUT_COLUMNS "WHERE user_id = ? ORDER BY created_at, id";
#undef PAYOUT_COLUMNS

Payout payoutFrom(const SqlRow& row)
{
    return Payout{row.text(0), row.text(1), row.integer(2), payoutStateNamed(row.text(3)).value_or(PayoutState::pending),
        row.text(4), row.text(5), row.integer(6), row.optionalInteger(7)};
}

} // namespace

SqlTransaction::SqlTransaction(SqlConnection& db, SqlAccess access)
    : db_(db),
      done_(access == SqlAccess::glance)
{
    for (const char* sql : beginStatements(db_.dialect(), access))
        db_.exec(sql);
}

SqlTransaction::~SqlTransaction()
{
    if (done_ || db_.lost())
        return;
    try {
        db_.run("ROLLBACK");
    } catch (const SqlError&) {
        // The failure that brought us here may already have rolled it back.
    }
}

void SqlTransaction::commit()
{
    if (!done_)
        db_.run("COMMIT");
    done_ = true;
}

void SqlTransaction::addMachine(const Machine& machine)
{
    db_.run("INSERT INTO machines(id, host_id, gpu_name, vram_gb, hourly_rate_paise, driver_version, cuda_version, "
            "last_heard_at, host_key_id) VALUES(?, ?, ?, ?, ?, ?, ?, ?, NULLIF(?, ''))",
        {machine.id, machine.hostID, machine.gpuName, machine.vramGb, machine.hourlyRate, machine.driverVersion,
            machine.cudaVersion, machine.lastHeardAt, machine.hostKeyID});
}

std::optional<Machine> SqlTransaction::machine(const std::string& machineID)
{
    return first(db_, MACHINE_COLUMNS "WHERE id = ?", {machineID}, machineFrom);
}

std::vector<MachineListing> SqlTransaction::offeredMachines(const MachineQuery& query)
{
    const std::string pattern = containsPattern(query.gpuNameContains);
    const std::int64_t seq = query.after ? query.after->seq : 0;
    auto run = [&](const char* sql, std::int64_t key) {
        return all(db_, sql,
            {query.heardAfter, query.minVramGb, query.maxHourlyRate, pattern, key, key, seq, query.limit}, listingFrom);
    };
    switch (query.order) {
    case MachineOrder::registration:
        return all(db_, offeredByRegistrationSQL,
            {query.heardAfter, query.minVramGb, query.maxHourlyRate, pattern, seq, query.limit}, listingFrom);
    case MachineOrder::priceAscending:
        return run(offeredByPriceSQL, query.after ? query.after->key : INT64_MIN);
    case MachineOrder::priceDescending:
        return run(offeredByPriceDescendingSQL, query.after ? query.after->key : INT64_MAX);
    case MachineOrder::memoryDescending:
        return run(offeredByMemorySQL, query.after ? query.after->key : INT64_MAX);
    }
    return {};
}

void SqlTransaction::unlistMachine(const std::string& machineID)
{
    db_.run("UPDATE machines SET listed = FALSE WHERE id = ?", {machineID});
}

void SqlTransaction::setLastHeardAt(const std::string& machineID, Millis at)
{
    db_.run("UPDATE machines SET last_heard_at = ? WHERE id = ?", {at, machineID});
}

void SqlTransaction::setMachinePaused(const std::string& machineID, bool paused)
{
    db_.run("UPDATE machines SET paused = ? WHERE id = ?", {paused, machineID});
}

void SqlTransaction::setMachineTokenHash(const std::string& machineID, const std::string& hash)
{
    db_.run("INSERT INTO machine_tokens(machine_id, token_hash) VALUES(?, ?) "
            "ON CONFLICT(machine_id) DO UPDATE SET token_hash = excluded.token_hash",
        {machineID, hash});
}

std::optional<std::string> SqlTransaction::machineTokenHash(const std::string& machineID)
{
    return first(db_, "SELECT token_hash FROM machine_tokens WHERE machine_id = ?", {machineID}, firstText);
}

void SqlTransaction::relistMachine(const Machine& offer)
{
    db_.run("UPDATE machines SET listed = TRUE, gpu_name = ?, vram_gb = ?, hourly_rate_paise = ?, driver_version = ?, "
            "cuda_version = ?, last_heard_at = ?, paused = ? WHERE id = ?",
        {offer.gpuName, offer.vramGb, offer.hourlyRate, offer.driverVersion, offer.cudaVersion, offer.lastHeardAt,
            offer.paused, offer.id});
}

std::vector<Machine> SqlTransaction::machinesOfHostKey(const std::string& keyID)
{
    return all(db_, MACHINE_COLUMNS "WHERE host_key_id = ? ORDER BY seq DESC", {keyID}, machineFrom);
}

Paise SqlTransaction::earningsOfHostKey(const std::string& keyID)
{
    return first(db_,
        "SELECT COALESCE(SUM(r.cost - r.fee), 0) FROM rentals r JOIN machines m ON m.id = r.machine_id "
        "WHERE m.host_key_id = ? AND r.ended_at IS NOT NULL",
        {keyID}, [](const SqlRow& row) { return row.integer(0); })
        .value_or(0);
}

void SqlTransaction::addHostLink(const HostLink& link)
{
    db_.run("INSERT INTO host_links(device_hash, user_code, name, gpu_name, created_at, expires_at) "
            "VALUES(?, ?, ?, ?, ?, ?)",
        {link.deviceHash, link.userCode, link.name, link.gpuName, link.createdAt, link.expiresAt});
}

std::optional<HostLink> SqlTransaction::hostLinkOfDevice(const std::string& deviceHash)
{
    return first(db_, HOST_LINK_COLUMNS "WHERE device_hash = ?", {deviceHash}, hostLinkFrom);
}

std::optional<HostLink> SqlTransaction::hostLinkOfCode(const std::string& userCode)
{
    return first(db_, HOST_LINK_COLUMNS "WHERE user_code = ?", {userCode}, hostLinkFrom);
}

void SqlTransaction::setHostLinkPolled(const std::string& deviceHash, Millis at)
{
    db_.run("UPDATE host_links SET last_poll_at = ? WHERE device_hash = ?", {at, deviceHash});
}

void SqlTransaction::approveHostLink(const std::string& deviceHash, const std::string& userID)
{
    db_.run("UPDATE host_links SET approved_by = ? WHERE device_hash = ?", {userID, deviceHash});
}

void SqlTransaction::setHostLinkKey(const std::string& deviceHash, const std::string& keyID)
{
    db_.run("UPDATE host_links SET key_id = ? WHERE device_hash = ?", {keyID, deviceHash});
}

void SqlTransaction::removeHostLinksExpiredBefore(Millis before)
{
    db_.run("DELETE FROM host_links WHERE expires_at < ?", {before});
}

void SqlTransaction::addHostKey(const HostKey& key, const std::string& keyHash)
{
    db_.run("INSERT INTO host_keys(id, key_hash, user_id, name, gpu_name, created_at) VALUES(?, ?, ?, ?, ?, ?)",
        {key.id, keyHash, key.userID, key.name, key.gpuName, key.createdAt});
}

std::optional<HostKey> SqlTransaction::hostKeyOfHash(const std::string& keyHash)
{
    return first(db_, HOST_KEY_COLUMNS "WHERE key_hash = ?", {keyHash}, hostKeyFrom);
}

std::optional<HostKey> SqlTransaction::hostKey(const std::string& keyID)
{
    return first(db_, HOST_KEY_COLUMNS "WHERE id = ?", {keyID}, hostKeyFrom);
}

std::vector<HostKey> SqlTransaction::hostKeysOf(const std::string& userID)
{
    return all(db_, HOST_KEY_COLUMNS "WHERE user_id = ? AND revoked_at IS NULL ORDER BY created_at, id", {userID},
        hostKeyFrom);
}

void SqlTransaction::revokeHostKey(const std::string& keyID, Millis at)
{
    db_.run("UPDATE host_keys SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL", {at, keyID});
}

void SqlTransaction::addLinkFailure(const std::string& subject, Millis at)
{
    db_.run("INSERT INTO link_failures(subject, at) VALUES(?, ?)", {subject, at});
}

std::int64_t SqlTransaction::linkFailuresSince(const std::string& subject, Millis since)
{
    return first(db_, "SELECT COUNT(*) FROM link_failures WHERE subject = ? AND at >= ?", {subject, since},
        [](const SqlRow& row) { return row.integer(0); })
        .value_or(0);
}

void SqlTransaction::removeLinkFailuresBefore(Millis before)
{
    db_.run("DELETE FROM link_failures WHERE at < ?", {before});
}

void SqlTransaction::addRental(const Rental& rental)
{
    db_.run("INSERT INTO rentals(id, renter_id, machine_id, hourly_rate_paise, started_at, max_minutes, idle_minutes, "
            "due_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
        {rental.id, rental.renterID, rental.machineID, rental.hourlyRate, rental.startedAt, rental.maxMinutes,
            rental.idleMinutes, rental.dueAt});
}

std::optional<Rental> SqlTransaction::rental(const std::string& rentalID)
{
    return first(db_, rentalSQL, {rentalID}, rentalFrom);
}

std::optional<Rental> SqlTransaction::runningRentalOn(const std::string& machineID)
{
    return first(db_, rentalOnSQL, {machineID}, rentalFrom);
}

std::optional<Rental> SqlTransaction::runningRentalOf(const std::string& renterID)
{
    return first(db_, rentalOfSQL, {renterID}, rentalFrom);
}

std::vector<Rental> SqlTransaction::runningRentals() { return all(db_, runningSQL, {}, rentalFrom); }

std::vector<Rental> SqlTransaction::rentalsOn(const std::vector<std::string>& machineIDs)
{
    if (db_.dialect().engine == SqlEngine::sqlite)
        return all(db_, onMachinesSQLite, {nlohmann::json(machineIDs).dump()}, rentalFrom);
    return all(db_, onMachinesPostgres, {postgresTextArray(machineIDs)}, rentalFrom);
}

std::vector<Rental> SqlTransaction::endedRentalsOf(const std::string& renterID)
{
    return all(db_, endedOfSQL, {renterID}, rentalFrom);
}

std::vector<Rental> SqlTransaction::endedRentalsHostedBy(const std::string& hostID)
{
    return all(db_, endedHostedBySQL, {hostID}, rentalFrom);
}

void SqlTransaction::setRentalActivity(const std::string& rentalID, Millis at)
{
    db_.run(
        "UPDATE rentals SET last_activity_at = ? WHERE id = ? AND (last_activity_at IS NULL OR last_activity_at < ?)",
        {at, rentalID, at});
}

void SqlTransaction::setRentalReady(const std::string& rentalID, Millis at)
{
    db_.run("UPDATE rentals SET ready_at = ? WHERE id = ? AND ready_at IS NULL", {at, rentalID});
}

void SqlTransaction::endRental(const std::string& rentalID, Millis endedAt, const Bill& bill, EndReason reason)
{
    db_.run("UPDATE rentals SET ended_at = ?, minutes = ?, cost = ?, fee = ?, end_reason = ? "
            "WHERE id = ? AND ended_at IS NULL",
        {endedAt, bill.minutes, bill.cost, bill.fee, endReasonName(reason), rentalID});
}

void SqlTransaction::setRentalDueAt(const std::string& rentalID, Millis at)
{
    db_.run("UPDATE rentals SET due_at = ? WHERE id = ? AND ended_at IS NULL", {at, rentalID});
}

std::optional<DueCheck> SqlTransaction::firstDueCheck(const std::string& exceptRentalID)
{
    return first(db_, "SELECT id, due_at FROM rentals WHERE ended_at IS NULL AND id <> ? ORDER BY due_at, id LIMIT 1",
        {exceptRentalID}, [](const SqlRow& row) {
            return DueCheck{row.text(0), row.integer(1)};
        });
}

void SqlTransaction::setRentalAddress(const std::string& rentalID, const std::string& url)
{
    db_.run("INSERT INTO rental_addresses(rental_id, url) VALUES(?, ?) "
            "ON CONFLICT(rental_id) DO UPDATE SET url = excluded.url",
        {rentalID, url});
}

std::string SqlTransaction::rentalAddress(const std::string& rentalID)
{
    return first(db_, "SELECT url FROM rental_addresses WHERE rental_id = ?", {rentalID}, firstText).value_or("");
}

void SqlTransaction::setRentalAddressID(const std::string& rentalID, const std::string& addressID)
{
    db_.run("INSERT INTO rental_address_ids(rental_id, address_id) VALUES(?, ?)", {rentalID, addressID});
}

std::optional<Rental> SqlTransaction::rentalAtAddressID(const std::string& addressID)
{
    return first(db_, rentalAtAddressIDSQL, {addressID}, rentalFrom);
}

std::string SqlTransaction::rentalAddressID(const std::string& rentalID)
{
    return first(db_, "SELECT address_id FROM rental_address_ids WHERE rental_id = ?", {rentalID}, firstText)
        .value_or("");
}

void SqlTransaction::lock(const RowLocks& rows)
{
    if (!db_.dialect().rowLocks)
        return;
    auto inOrder = [](std::vector<std::string> ids) {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    };
    for (const auto& hash : inOrder(rows.hostLinks))
        db_.run("SELECT 1 FROM host_links WHERE device_hash = ? FOR UPDATE", {hash});
    for (const auto& id : inOrder(rows.hostKeys))
        db_.run("SELECT 1 FROM host_keys WHERE id = ? FOR UPDATE", {id});
    for (const auto& id : inOrder(rows.machines))
        db_.run("SELECT 1 FROM machines WHERE id = ? FOR UPDATE", {id});
    for (const auto& id : inOrder(rows.rentals))
        db_.run("SELECT 1 FROM rentals WHERE id = ? FOR UPDATE", {id});
    for (const auto& id : inOrder(rows.users)) {
        if (exists(db_, "SELECT 1 FROM users WHERE id = ? FOR UPDATE", id))
            continue;
        db_.run("INSERT INTO users(id, balance) VALUES(?, 0) ON CONFLICT(id) DO NOTHING", {id});
        db_.run("SELECT 1 FROM users WHERE id = ? FOR UPDATE", {id});
    }
}

Paise SqlTransaction::balance(const std::string& userID)
{
    return first(db_, "SELECT balance FROM users WHERE id = ?", {userID}, [](const SqlRow& row) {
        return row.integer(0);
    }).value_or(0);
}

void SqlTransaction::credit(const std::string& userID, Paise amount)
{
    db_.run("INSERT INTO users(id, balance) VALUES(?, ?) "
            "ON CONFLICT(id) DO UPDATE SET balance = users.balance + excluded.balance",
        {userID, amount});
}

void SqlTransaction::addOrder(const Order& order, Millis createdAt)
{
    db_.run("INSERT INTO orders(id, user_id, amount, created_at) VALUES(?, ?, ?, ?)",
        {order.id, order.userID, order.amount, createdAt});
}

std::optional<Order> SqlTransaction::order(const std::string& orderID)
{
    return first(db_, "SELECT id, user_id, amount FROM orders WHERE id = ?", {orderID}, [](const SqlRow& row) {
        return Order{row.text(0), row.text(1), row.integer(2)};
    });
}

std::optional<std::string> SqlTransaction::orderPaidBy(const std::string& paymentID)
{
    return first(db_, "SELECT order_id FROM payments WHERE payment_id = ?", {paymentID}, firstText);
}

bool SqlTransaction::addPayment(const Payment& payment, Millis createdAt)
{
    return first(db_,
        "INSERT INTO payments(payment_id, order_id, user_id, amount, created_at) VALUES(?, ?, ?, ?, ?) "
        "ON CONFLICT DO NOTHING RETURNING payment_id",
        {payment.paymentID, payment.orderID, payment.userID, payment.amount, createdAt}, firstText)
        .has_value();
}

std::vector<TopUp> SqlTransaction::topUpsOf(const std::string& userID)
{
    return all(db_, "SELECT amount, created_at FROM payments WHERE user_id = ?", {userID}, [](const SqlRow& row) {
        return TopUp{row.integer(0), row.integer(1)};
    });
}

std::vector<Order> SqlTransaction::unpaidOrders(Millis since)
{
    return all(db_,
        "SELECT o.id, o.user_id, o.amount FROM orders o WHERE o.created_at >= ? "
        "AND NOT EXISTS (SELECT 1 FROM payments p WHERE p.order_id = o.id) ORDER BY o.created_at, o.id",
        {since}, [](const SqlRow& row) { return Order{row.text(0), row.text(1), row.integer(2)}; });
}

bool SqlTransaction::addServiceEvent(const std::string& eventID, Millis receivedAt)
{
    return first(db_,
        "INSERT INTO service_events(event_id, received_at) VALUES(?, ?) ON CONFLICT DO NOTHING RETURNING event_id",
        {eventID, receivedAt}, firstText)
        .has_value();
}

void SqlTransaction::addPayout(const Payout& payout)
{
    db_.run("INSERT INTO payouts(id, user_id, amount, state, fund_account_id, account_last_four, created_at) "
            "VALUES(?, ?, ?, ?, ?, ?, ?)",
        {payout.id, payout.userID, payout.amount, payoutStateName(payout.state), payout.fundAccountID,
            payout.accountLastFour, payout.createdAt});
}

std::optional<Payout> SqlTransaction::payout(const std::string& payoutID)
{
    return first(db_, payoutSQL, {payoutID}, payoutFrom);
}

std::optional<Payout> SqlTransaction::pendingPayoutOf(const std::string& userID)
{
    return first(db_, pendingPayoutOfSQL, {userID}, payoutFrom);
}

std::vector<Payout> SqlTransaction::payoutsOf(const std::string& userID)
{
    return all(db_, payoutsOfSQL, {userID}, payoutFrom);
}

void SqlTransaction::setPayoutAccount(
    const std::string& payoutID, const std::string& fundAccountID, const std::string& lastFour)
{
    db_.run("UPDATE payouts SET fund_account_id = ?, account_last_four = ? WHERE id = ?",
        {fundAccountID, lastFour, payoutID});
}

void SqlTransaction::setPayoutState(const std::string& payoutID, PayoutState state, Millis at)
{
    db_.run("UPDATE payouts SET state = ?, settled_at = ? WHERE id = ?", {payoutStateName(state), at, payoutID});
}

void SqlTransaction::removePayout(const std::string& payoutID)
{
    db_.run("DELETE FROM payouts WHERE id = ?", {payoutID});
}

MoneyTotals SqlTransaction::moneyTotals()
{
    return first(db_,
        "SELECT (SELECT COALESCE(SUM(amount), 0) FROM payments), (SELECT COALESCE(SUM(balance), 0) FROM users), "
        "(SELECT COALESCE(SUM(fee), 0) FROM rentals WHERE ended_at IS NOT NULL), "
        "(SELECT COALESCE(SUM(amount), 0) FROM payouts WHERE state IN ('pending', 'processed')), "
        "(SELECT COALESCE(MIN(balance), 0) FROM users), "
        "(SELECT COUNT(*) FROM (SELECT order_id FROM payments GROUP BY order_id HAVING COUNT(*) > 1) d)",
        {}, [](const SqlRow& row) {
            return MoneyTotals{
                row.integer(0), row.integer(1), row.integer(2), row.integer(3), row.integer(4), row.integer(5)};
        })
        .value_or(MoneyTotals{});
}

std::vector<std::string> SqlTransaction::users()
{
    return all(db_, "SELECT id FROM users ORDER BY id", {}, firstText);
}

#undef MACHINE_COLUMNS
#undef HOST_LINK_COLUMNS
#undef HOST_KEY_COLUMNS

} // namespace kestrova::server
