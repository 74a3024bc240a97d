#pragma once
// Storage of the marketplace: users' balances, machines, rentals, payment orders and payments.
// A store keeps data and runs transactions; what the data may become is decided by the rules
// (marketplace_rules.hpp) inside those transactions. Money is kept in paise.
// Implementations are thread-safe: handlers on several threads run transactions on one store.

#include "contract/end_reason.hpp"
#include "platform/result.hpp"
#include "server/clock.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kestrova::server {

using Paise = std::int64_t;

struct Machine {
    std::string id;
    std::string hostID;
    std::string gpuName;
    std::int64_t vramGb = 0;
    Paise hourlyRate = 0; // per hour
    bool listed = true;
    bool rented = false; // has a running rental
    std::string driverVersion; // empty when the host's agent could not tell
    std::string cudaVersion; // likewise
    Millis lastHeardAt = 0; // the host's agent's last request with the machine token, or its registration
    bool paused = false; // its owner uses the GPU: not offered, not rentable
    std::string hostKeyID; // the linked server's key that registered it; empty for the desktop program's
};

// A listed machine nobody rents, as the list shows it.
struct MachineListing {
    std::int64_t seq = 0; // its registration number: the list's order, and every order's tie-break
    std::string id;
    std::string gpuName;
    std::int64_t vramGb = 0;
    Paise hourlyRate = 0; // per hour
    std::string driverVersion;
    std::string cudaVersion;
    Millis lastHeardAt = 0;
    std::string hostID; // never listed: it only tells a signed-in renter which machines are their own
};

// A server's request to be linked to an account, from its start until its key is handed out.
struct HostLink {
    std::string deviceHash; // SHA-256 of the device code only the server knows
    std::string userCode; // what the owner types, XXXX-XXXX
    std::string name;
    std::string gpuName;
    Millis createdAt = 0;
    Millis expiresAt = 0;
    Millis lastPollAt = 0; // 0 before the first poll
    std::string approvedBy; // the owner's user id; empty until approved
    std::string keyID; // empty until the key was handed out
};

// A linked server's credentials: its owner and what it said it was.
struct HostKey {
    std::string id;
    std::string userID;
    std::string name;
    std::string gpuName;
    Millis createdAt = 0;
    bool revoked = false;
};

using contract::EndReason;
using contract::endReasonName;
using contract::endReasonNamed;

struct Bill {
    std::int64_t minutes = 0;
    Paise cost = 0; // what the renter pays
    Paise fee = 0; // the marketplace's part of the cost; the host earns the rest
};

struct Rental {
    std::string id;
    std::string renterID;
    std::string machineID;
    Paise hourlyRate = 0; // per hour: the machine's rate when the rental started
    Millis startedAt = 0;
    bool ended = false;
    std::optional<Millis> readyAt; // the first address reported for it
    // What the renter chose at the start: end this long after ready, or after this long idle.
    std::optional<std::int64_t> maxMinutes;
    std::optional<std::int64_t> idleMinutes;
    std::optional<Millis> lastActivityAt; // the notebook's latest activity its host reported
    // No automatic end falls before this moment; settlement looks again then (automatic_ends.cpp).
    Millis dueAt = 0;
    // Once ended:
    Millis endedAt = 0;
    Bill bill;
    EndReason endReason = EndReason::stopped;
};

// The list's orders; ties always go by registration.
enum class MachineOrder { registration, priceAscending, priceDescending, memoryDescending };

// Where a page of the list ends: the order's key (rate or memory; unused for registration) and
// the registration number of its last machine.
struct ListPosition {
    std::int64_t key = 0;
    std::int64_t seq = 0;
};

// Which offered machines a page of the list shows.
struct MachineQuery {
    Millis heardAfter = 0; // online: heard from after this moment
    std::int64_t minVramGb = 0;
    Paise maxHourlyRate = INT64_MAX;
    std::string gpuNameContains; // matched in any case; empty matches every name
    MachineOrder order = MachineOrder::registration;
    std::optional<ListPosition> after; // the page starts after this machine
    std::int64_t limit = INT64_MAX;
};

// The rows a write transaction locks before it decides on them. Every write takes its locks in one
// order, so two writers never wait on each other in a circle: host links, host keys, machines, then
// rentals, then users, each kind in the order of its ids. A transaction may lock in several calls as
// long as no call locks a kind that comes before one it already holds. A user is created (balance
// 0) to be locked.
struct RowLocks {
    std::vector<std::string> machines;
    std::vector<std::string> rentals;
    std::vector<std::string> users;
    std::vector<std::string> hostLinks; // by device hash
    std::vector<std::string> hostKeys; // by id
};

// The running rental whose automatic end is looked at next.
struct DueCheck {
    std::string rentalID;
    Millis at = 0;
};

// A credited payment as the payer's history shows it.
struct TopUp {
    Paise amount = 0;
    Millis at = 0;
};

struct Order {
    std::string id;
    std::string userID;
    Paise amount = 0;
};

struct Payment {
    std::string paymentID;
    std::string orderID;
    std::string userID;
    Paise amount = 0;
};

// Money a host takes out of the marketplace. Pending from the request until the payouts service
// settles it: processed, or reversed / failed, when the amount returns to the balance.
enum class PayoutState { pending, processed, reversed, failed };
const char* payoutStateName(PayoutState state);
std::optional<PayoutState> payoutStateNamed(std::string_view name);

struct Payout {
    std::string id; // also the payouts service's reference and the request's idempotency key
    std::string userID;
    Paise amount = 0;
    PayoutState state = PayoutState::pending;
    std::string fundAccountID; // the service's id of the destination; its details are not kept
    std::string accountLastFour;
    Millis createdAt = 0;
    std::optional<Millis> settledAt;
};

// What the marketplace's books add up to, over every user.
struct MoneyTotals {
    Paise toppedUp = 0; // credited payments
    Paise balances = 0;
    Paise fees = 0;
    Paise paidOut = 0; // payouts pending or processed
    Paise lowestBalance = 0; // 0 without users
    std::int64_t doublyPaidOrders = 0; // orders with more than one credited payment
};

// The data as one transaction sees it. Methods throw the store's own error type when storage fails;
// the store turns that into a failed transaction, so rules need not catch. Not thread-safe: one
// transaction belongs to the caller that runs it.
class StoreTransaction {
public:
    virtual ~StoreTransaction() = default;

    // A new machine is listed, free and without an address, whatever `machine` says of those.
    virtual void addMachine(const Machine& machine) = 0;
    // Listed or not; unknown ids give nothing.
    virtual std::optional<Machine> machine(const std::string& machineID) = 0;
    // Listed machines without a running rental, not paused, heard from lately, that match the query,
    // in its order: one page of the list.
    virtual std::vector<MachineListing> offeredMachines(const MachineQuery& query) = 0;
    virtual void unlistMachine(const std::string& machineID) = 0;
    virtual void setLastHeardAt(const std::string& machineID, Millis at) = 0;
    virtual void setMachinePaused(const std::string& machineID, bool paused) = 0;
    // The SHA-256 of the machine's token, kept apart from the machine's public record; nothing for
    // machines registered without one.
    virtual void setMachineTokenHash(const std::string& machineID, const std::string& hash) = 0;
    virtual std::optional<std::string> machineTokenHash(const std::string& machineID) = 0;
    // The machine is listed again under its id, with the offer and owner-pause state of `offer`.
    virtual void relistMachine(const Machine& offer) = 0;
    // The key's machines, listed or not, newest first.
    virtual std::vector<Machine> machinesOfHostKey(const std::string& keyID) = 0;
    // What the key's machines earned their owner over ended rentals: their bills less the fees.
    virtual Paise earningsOfHostKey(const std::string& keyID) = 0;

    virtual void addHostLink(const HostLink& link) = 0;
    virtual std::optional<HostLink> hostLinkOfDevice(const std::string& deviceHash) = 0;
    virtual std::optional<HostLink> hostLinkOfCode(const std::string& userCode) = 0;
    virtual void setHostLinkPolled(const std::string& deviceHash, Millis at) = 0;
    virtual void approveHostLink(const std::string& deviceHash, const std::string& userID) = 0;
    virtual void setHostLinkKey(const std::string& deviceHash, const std::string& keyID) = 0;
    // Links that expired before `before` go, so their codes may be given again.
    virtual void removeHostLinksExpiredBefore(Millis before) = 0;
    // `keyHash` is the SHA-256 of the key, which is never stored.
    virtual void addHostKey(const HostKey& key, const std::string& keyHash) = 0;
    virtual std::optional<HostKey> hostKeyOfHash(const std::string& keyHash) = 0;
    virtual std::optional<HostKey> hostKey(const std::string& keyID) = 0;
    // The user's keys not revoked, oldest first.
    virtual std::vector<HostKey> hostKeysOf(const std::string& userID) = 0;
    virtual void revokeHostKey(const std::string& keyID, Millis at) = 0;
    // Wrong link codes, counted per subject (a user, a client address); older ones than `before` go.
    virtual void addLinkFailure(const std::string& subject, Millis at) = 0;
    virtual std::int64_t linkFailuresSince(const std::string& subject, Millis since) = 0;
    virtual void removeLinkFailuresBefore(Millis before) = 0;

    // A new rental is running, whatever `rental.ended` says; its ready and activity times are unset.
    virtual void addRental(const Rental& rental) = 0;
    virtual std::optional<Rental> rental(const std::string& rentalID) = 0;
    virtual std::optional<Rental> runningRentalOn(const std::string& machineID) = 0;
    virtual std::optional<Rental> runningRentalOf(const std::string& renterID) = 0;
    virtual std::vector<Rental> runningRentals() = 0;
    // Every rental, running or ended, on these machines, in no particular order.
    virtual std::vector<Rental> rentalsOn(const std::vector<std::string>& machineIDs) = 0;
    // Ended rentals taken by this renter, and those on this host's machines.
    virtual std::vector<Rental> endedRentalsOf(const std::string& renterID) = 0;
    virtual std::vector<Rental> endedRentalsHostedBy(const std::string& hostID) = 0;
    // Keeps the later of the time recorded and `at`.
    virtual void setRentalActivity(const std::string& rentalID, Millis at) = 0;
    // Sets the ready time once; later calls change nothing.
    virtual void setRentalReady(const std::string& rentalID, Millis at) = 0;
    virtual void endRental(const std::string& rentalID, Millis endedAt, const Bill& bill, EndReason reason) = 0;
    virtual void setRentalDueAt(const std::string& rentalID, Millis at) = 0;
    // The running rental with the earliest due time, other than `exceptRentalID`.
    virtual std::optional<DueCheck> firstDueCheck(const std::string& exceptRentalID = {}) = 0;
    // The workspace address the host reported during this rental; empty before.
    virtual void setRentalAddress(const std::string& rentalID, const std::string& url) = 0;
    virtual std::string rentalAddress(const std::string& rentalID) = 0;
    // The rental's name under its host's gateway, given once when it starts (ids are unique).
    virtual void setRentalAddressID(const std::string& rentalID, const std::string& addressID) = 0;
    // Empty for a rental given none.
    virtual std::string rentalAddressID(const std::string& rentalID) = 0;
    // The rental, running or ended, that was given this name; nothing for names never given.
    virtual std::optional<Rental> rentalAtAddressID(const std::string& addressID) = 0;

    // Waits until no other transaction holds these rows, and holds them until this one ends.
    virtual void lock(const RowLocks& rows) = 0;

    // 0 for users never seen.
    virtual Paise balance(const std::string& userID) = 0;
    // A negative amount debits; a balance may go below zero.
    virtual void credit(const std::string& userID, Paise amount) = 0;

    virtual void addOrder(const Order& order, Millis createdAt) = 0;
    virtual std::optional<Order> order(const std::string& orderID) = 0;
    // The order a recorded payment paid, if it is recorded.
    virtual std::optional<std::string> orderPaidBy(const std::string& paymentID) = 0;
    // Records the payment unless its id or its order already has one; true when recorded now.
    // Held by the table's keys, so racing processes record it once.
    virtual bool addPayment(const Payment& payment, Millis createdAt) = 0;
    virtual std::vector<TopUp> topUpsOf(const std::string& userID) = 0;
    // Orders without a payment created at or after `since`, oldest first.
    virtual std::vector<Order> unpaidOrders(Millis since) = 0;

    // Records an event of the payment or payouts service; false when it was recorded before.
    virtual bool addServiceEvent(const std::string& eventID, Millis receivedAt) = 0;

    // Fails (a storage error) when the user already has a pending payout.
    virtual void addPayout(const Payout& payout) = 0;
    virtual std::optional<Payout> payout(const std::string& payoutID) = 0;
    virtual std::optional<Payout> pendingPayoutOf(const std::string& userID) = 0;
    virtual std::vector<Payout> payoutsOf(const std::string& userID) = 0;
    virtual void setPayoutAccount(
        const std::string& payoutID, const std::string& fundAccountID, const std::string& lastFour) = 0;
    virtual void setPayoutState(const std::string& payoutID, PayoutState state, Millis at) = 0;
    // A payout the service never opened leaves no trace.
    virtual void removePayout(const std::string& payoutID) = 0;

    virtual MoneyTotals moneyTotals() = 0;
    // Every user with a balance row, by id.
    virtual std::vector<std::string> users() = 0;
};

class Store {
public:
    virtual ~Store() = default;

    // True when other processes may write the same data, so nothing learnt from it may be kept
    // between transactions.
    virtual bool sharedWithOtherProcesses() const = 0;

    // Runs `work(StoreTransaction&) -> Result<T>` in one transaction: committed when it returns a
    // value, rolled back when it returns a failure. Writers run side by side: check-then-write rules
    // hold when the work locks the rows it decides on first (StoreTransaction::lock). A transaction
    // that meets a deadlock or a serialization failure is rolled back and run
    // again, `work` included, a few times, then fails as unavailable. A storage error becomes an
    // internal failure, logged with `what`; an unreachable or hung database an unavailable one.
    template<class Work> auto write(const char* what, Work&& work) { return transact(Access::write, what, work); }
    // The same for work that only reads: it sees one consistent state and takes no write lock.
    template<class Work> auto read(const char* what, Work&& work) { return transact(Access::read, what, work); }
    // A read outside any transaction: each statement sees the data as it stands when it runs, which
    // may be later than what the one before it saw. For work of one statement, or whose statements
    // need not agree; a database server is then spared the statements that begin and end one.
    template<class Work> auto glance(const char* what, Work&& work) { return transact(Access::glance, what, work); }

protected:
    enum class Access { read, glance, write };
    // Commits when `work` returns true. Fails, with the storage's own reason, when the transaction
    // could not run or commit (nothing of it is then written): `unavailable` when the database could
    // not be reached, so that the next transaction tries again; `internal` otherwise.
    virtual Result<> runTransaction(Access access, const std::function<bool(StoreTransaction&)>& work) = 0;

private:
    template<class Work> auto transact(Access access, const char* what, Work& work)
    {
        using Outcome = std::invoke_result_t<Work&, StoreTransaction&>;
        std::optional<Outcome> outcome;
        const auto ran = runTransaction(access, [&](StoreTransaction& transaction) {
            outcome.emplace(work(transaction));
            return outcome->ok();
        });
        if (!ran)
            return Outcome(storageFailure(what, ran.error()));
        return std::move(*outcome);
    }

    static Error storageFailure(const char* what, const Error& error);
};

} // namespace kestrova::server
