#pragma once
// The store's data as one transaction on one connection sees it, with every statement of the
// store written once for both engines. Begins on construction and rolls back on destruction unless
// committed (a glance has nothing to begin or end). Not thread-safe: it belongs to the caller that
// runs it.

#include "server/sql_connection.hpp"
#include "server/store.hpp"

namespace kestrova::server {

// A glance runs each statement on its own, outside any transaction (Store::glance).
enum class SqlAccess { read, glance, write, schemaChange };

class SqlTransaction final : public StoreTransaction {
public:
    SqlTransaction(SqlConnection& db, SqlAccess access);
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;
    ~SqlTransaction() override;
    void commit();

    void addMachine(const Machine& machine) override;
    std::optional<Machine> machine(const std::string& machineID) override;
    std::vector<MachineListing> offeredMachines(const MachineQuery& query) override;
    void unlistMachine(const std::string& machineID) override;
    void setLastHeardAt(const std::string& machineID, Millis at) override;
    void setMachinePaused(const std::string& machineID, bool paused) override;
    void setMachineTokenHash(const std::string& machineID, const std::string& hash) override;
    std::optional<std::string> machineTokenHash(const std::string& machineID) override;
    void relistMachine(const Machine& offer) override;
    std::vector<Machine> machinesOfHostKey(const std::string& keyID) override;
    Paise earningsOfHostKey(const std::string& keyID) override;

    void addHostLink(const HostLink& link) override;
    std::optional<HostLink> hostLinkOfDevice(const std::string& deviceHash) override;
    std::optional<HostLink> hostLinkOfCode(const std::string& userCode) override;
    void setHostLinkPolled(const std::string& deviceHash, Millis at) override;
    void approveHostLink(const std::string& deviceHash, const std::string& userID) override;
    void setHostLinkKey(const std::string& deviceHash, const std::string& keyID) override;
    void removeHostLinksExpiredBefore(Millis before) override;
    void addHostKey(const HostKey& key, const std::string& keyHash) override;
    std::optional<HostKey> hostKeyOfHash(const std::string& keyHash) override;
    std::optional<HostKey> hostKey(const std::string& keyID) override;
    std::vector<HostKey> hostKeysOf(const std::string& userID) override;
    void revokeHostKey(const std::string& keyID, Millis at) override;
    void addLinkFailure(const std::string& subject, Millis at) override;
    std::int64_t linkFailuresSince(const std::string& subject, Millis since) override;
    void removeLinkFailuresBefore(Millis before) override;

    void addRental(const Rental& rental) override;
    std::optional<Rental> rental(const std::string& rentalID) override;
    std::optional<Rental> runningRentalOn(const std::string& machineID) override;
    std::optional<Rental> runningRentalOf(const std::string& renterID) override;
    std::vector<Rental> runningRentals() override;
    std::vector<Rental> rentalsOn(const std::vector<std::string>& machineIDs) override;
    std::vector<Rental> endedRentalsOf(const std::string& renterID) override;
    std::vector<Rental> endedRentalsHostedBy(const std::string& hostID) override;
    void setRentalActivity(const std::string& rentalID, Millis at) override;
    void setRentalReady(const std::string& rentalID, Millis at) override;
    void endRental(const std::string& rentalID, Millis endedAt, const Bill& bill, EndReason reason) override;
    void setRentalDueAt(const std::string& rentalID, Millis at) override;
    std::optional<DueCheck> firstDueCheck(const std::string& exceptRentalID) override;
    void setRentalAddress(const std::string& rentalID, const std::string& url) override;
    std::string rentalAddress(const std::string& rentalID) override;
    void setRentalAddressID(const std::string& rentalID, const std::string& addressID) override;
    std::optional<Rental> rentalAtAddressID(const std::string& addressID) override;
    std::string rentalAddressID(const std::string& rentalID) override;

    void lock(const RowLocks& rows) override;

    Paise balance(const std::string& userID) override;
    void credit(const std::string& userID, Paise amount) override;

    void addOrder(const Order& order, Millis createdAt) override;
    std::optional<Order> order(const std::string& orderID) override;
    std::optional<std::string> orderPaidBy(const std::string& paymentID) override;
    bool addPayment(const Payment& payment, Millis createdAt) override;
    std::vector<TopUp> topUpsOf(const std::string& userID) override;
    std::vector<Order> unpaidOrders(Millis since) override;

    bool addServiceEvent(const std::string& eventID, Millis receivedAt) override;

    void addPayout(const Payout& payout) override;
    std::optional<Payout> payout(const std::string& payoutID) override;
    std::optional<Payout> pendingPayoutOf(const std::string& userID) override;
    std::vector<Payout> payoutsOf(const std::string& userID) override;
    void setPayoutAccount(
        const std::string& payoutID, const std::string& fundAccountID, const std::string& lastFour) override;
    void setPayoutState(const std::string& payoutID, PayoutState state, Millis at) override;
    void removePayout(const std::string& payoutID) override;

    MoneyTotals moneyTotals() override;
    std::vector<std::string> users() override;

private:
    SqlConnection& db_;
    bool done_; // nothing is left to roll back
};

} // namespace kestrova::server
