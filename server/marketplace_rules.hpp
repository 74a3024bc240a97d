#pragma once
// The rules of the marketplace, above any store: who may rent which machine, what a rental costs
// when it ends, what unlisting does to a running rental, that a payment credits once, and the texts
// users see when a rule refuses. Each operation runs in one store transaction, so its checks and
// writes are atomic. Thread-safe as the store is.
//
// A new rule is a member declared here and defined in a file of its own; it runs its checks inside
// `settledWrite` after locking the rows they decide on (RowLocks' order), ends rentals through
// `endAndBill`, and sets a rental's due time again (`refreshDueTime`) when a change it makes may
// bring that rental's automatic end sooner — a balance it lowers, for one.
//
// A rental is billed from the moment it is ready (its first address) and ends by itself when its
// wallet runs dry, when it has no address within the ready limit, when its host falls silent, or
// when the renter's chosen time or idle time has passed (automatic_ends.cpp). Every operation on
// rentals, machines or balances first settles the ends that have fallen due by its time; the
// machine list leaves that to them and to the settle ticker.
//
// Writers run side by side: each write locks the rows it decides on (StoreTransaction::lock) before
// it reads them, in RowLocks' order, so checks see what racing writers committed and nobody waits in
// a circle.

#include "server/money_terms.hpp"
#include "server/reliability.hpp"
#include "server/rental_limits.hpp"
#include "server/store.hpp"

#include <functional>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

namespace kestrova::server {

// The machine an agent registered before, by the credentials it kept: re-listed under its id and
// record when they still fit, a new machine otherwise.
struct KeptMachine {
    std::string id;
    std::string token;
};

struct MachineRegistration {
    std::string hostID;
    std::string gpuName;
    std::int64_t vramGb = 0;
    Paise hourlyRate = 0; // per hour
    std::string driverVersion; // empty when not known
    std::string cudaVersion;
    // A linked server's key (the secret), which names the host instead of hostID; empty: none.
    std::string hostKey;
    std::optional<KeptMachine> kept;
};

struct RegisteredMachine {
    std::string id;
    std::string token; // given to the registering agent once; only its hash is kept
};

// When the renter wants a rental to end by itself; empty: never for that reason.
struct StopChoices {
    std::optional<std::int64_t> maxMinutes; // this long after it is ready
    std::optional<std::int64_t> idleMinutes; // once its notebook has been idle this long
};

struct ActiveRental {
    std::string rentalID;
    std::string machineID;
    std::string gpuName;
    Paise hourlyRate = 0; // per hour
    std::string connectionURL; // empty until the host's agent reports one during this rental
    Millis startedAt = 0;
    std::optional<Millis> readyAt; // billing runs from here
    StopChoices stops;
};

// What a server asking to be linked is told: the secret it polls with and the code its owner types.
struct HostLinkStart {
    std::string deviceCode;
    std::string userCode;
    Millis expiresIn = 0;
    Millis interval = 0;
};

// A poll's answer: no key yet (pending, slowDown: polled faster than the interval), the link's time
// ran out, or the key, given out once.
struct HostLinkPoll {
    enum class State { pending, slowDown, expired, linked };
    State state = State::pending;
    std::string hostKey;
    std::string ownerID;
    std::string name;
};

// What the owner sees of a code before confirming it.
struct HostLinkPreview {
    std::string name;
    std::string gpuName;
};

// One of the owner's linked servers, as its latest machine stands.
struct LinkedServer {
    enum class State { listed, rented, paused, offline };
    std::string id; // the link's, for unlinking
    std::string name;
    std::string gpuName;
    Paise hourlyRate = 0; // 0 before its first registration
    State state = State::offline;
    std::optional<Millis> lastHeardAt;
    Paise earnings = 0;
};

// Guessing a code is hopeless: at most this many wrong codes per signed-in user and per client
// address within the window; 31^8 codes are possible.
struct LinkLimits {
    static constexpr Millis lifetime = 10 * 60'000;
    static constexpr Millis interval = 5'000;
    static constexpr Millis failureWindow = 60 * 60'000;
    static constexpr std::int64_t failuresPerUser = 10;
    static constexpr std::int64_t failuresPerAddress = 30;
};

struct OfferedMachine {
    MachineListing machine;
    Reliability reliability;
};

// One movement of a user's money. Amounts are signed: what the user paid is negative.
struct LedgerEntry {
    // An earning is the rental's whole price; the marketplace's fee on it is a movement of its own.
    // A payout leaves when requested; a reversed or failed one comes back as a return.
    enum class Kind { rental, earning, fee, topUp, payout, payoutReturn };
    Kind kind = Kind::topUp;
    Millis at = 0;
    Paise amount = 0;
    // Rentals, earnings and fees only:
    std::string rentalID;
    std::string gpuName;
    std::int64_t minutes = 0;
    EndReason endReason = EndReason::stopped;
    // Payouts and returns only:
    std::string payoutID;
    PayoutState payoutState = PayoutState::pending;
};

// A payment the payment service reports, by webhook or when asked, for one of the marketplace's orders.
struct ReportedPayment {
    std::string paymentID;
    std::string orderID;
    Paise amount = 0;
    std::string currency;
};

enum class CreditOutcome {
    credited,
    alreadyCredited, // by this payment, or the order by another
    unknownOrder,
    mismatch, // its amount or currency is not the order's: nothing credited
    repeatedEvent, // the event was handled before
};

// A host's money from hosting, as the history sums it up.
struct Earnings {
    Paise earned = 0; // the price of every billed rental on the host's machines
    Paise fees = 0;
    Paise withdrawn = 0; // processed payouts
    Paise pending = 0; // the payout not settled yet
    // What a payout may take: earnings less fees and payouts, and never more than the balance.
    Paise withdrawable = 0;
    std::optional<Payout> pendingPayout;
};

enum class SettleOutcome { settled, unchanged, unknownPayout, mismatch, repeatedEvent };

// The books of the whole marketplace: they hold when the credited top-ups are the balances, the
// fees and the payouts pending or processed, no balance is below zero, no order was credited twice
// and every user's balance is the sum of their ledger (no movement lost or counted twice).
struct Books {
    MoneyTotals totals;
    std::vector<std::string> usersOffLedger;
    bool holds() const
    {
        return totals.toppedUp == totals.balances + totals.fees + totals.paidOut && totals.lowestBalance >= 0
            && totals.doublyPaidOrders == 0 && usersOffLedger.empty();
    }
};

// Told after the commit whenever a rental starts, becomes ready or ends, on the thread that
// changed it: what a waiting host or renter may be waiting for.
using RentalChanged = std::function<void(const std::string& machineID, const std::string& renterID)>;

class MarketplaceRules {
public:
    // `store` must outlive the rules; `clock` gives the time rentals start and end at.
    MarketplaceRules(
        Store& store, Clock clock, RentalLimits limits = {}, MoneyTerms terms = {}, RentalChanged changed = {});

    const RentalLimits& limits() const { return limits_; }
    // Ends what has fallen due, so that ends are told even while nobody asks.
    void settleNow() { settleDueEnds(clock_()); }

    // A new machine, or the kept one re-listed when its credentials fit and it is the same host's.
    Result<RegisteredMachine> registerMachine(const MachineRegistration& machine);
    // Done when `token` is the one the machine was registered with, listed or not; unauthorized
    // otherwise. The agent's requests about a machine pass this before anything else.
    Result<> authenticateMachine(const std::string& machineID, const std::string& token);
    // Unlists the machine; a running rental on it ends and is billed as a stop now would be.
    Result<> unlistMachine(const std::string& machineID);
    // "available" or "rented" while listed; notFound once unlisted or never registered. The host
    // is heard from.
    Result<std::string> machineStatus(const std::string& machineID);
    // Records the address for the machine's running rental, which is ready from its first one; a
    // conflict when none is running. The host is heard from either way.
    Result<> setConnectionURL(const std::string& machineID, const std::string& url);
    // The owner's own use of the GPU takes the machine off the market until it is resumed; a running
    // rental goes on. Its id, and with it its record, stay. notFound once unlisted; the host is
    // heard from.
    Result<> pauseMachine(const std::string& machineID, bool paused);
    // The host's report of when the rental's notebook was last used. Counts for the machine's
    // running rental (a conflict when none runs), and the host is heard from. No time (a text that
    // did not parse), or one ahead of the marketplace's clock by more than `clockSkewAllowance`, is
    // ignored (false); a nearer one counts as now: the host's clock may run a little fast, but no
    // report may postpone the idle end beyond the present.
    Result<bool> reportActivity(const std::string& machineID, std::optional<Millis> lastActivity);
    static constexpr Millis clockSkewAllowance = 60'000;
    // Renters are offered the listed machines nobody rents whose hosts are online and which are not
    // paused, that match the query's filters, in its order, a page at a time (the query's
    // `heardAfter` is the rules' own). A machine whose rental fell due and is not yet settled stays
    // off it.
    Result<std::vector<OfferedMachine>> offeredMachines(const MachineQuery& query = {});

    // The renter takes a listed machine that is not theirs, online, not paused, not rented, while they rent
    // nothing else and their balance covers one minute. Of racing starts exactly one succeeds.
    Result<std::string> startRental(
        const std::string& renterID, const std::string& machineID, const StopChoices& stops = {});
    Result<std::optional<ActiveRental>> activeRental(const std::string& renterID);
    // Ends the renter's own rental on its own machine and bills it; a second stop is a conflict
    // and bills nothing.
    Result<Bill> stopRental(const std::string& renterID, const std::string& rentalID, const std::string& machineID);

    Result<Paise> balance(const std::string& userID);
    // The user's rentals, earnings and top-ups, newest first; the amounts add up to the balance.
    Result<std::vector<LedgerEntry>> ledger(const std::string& userID);

    // Linking a server without a screen (host_links.cpp), the device-authorisation pattern.
    Result<HostLinkStart> startHostLink(const std::string& name, const std::string& gpuName);
    // `client` is the caller's address: wrong codes count against it and against the user.
    Result<HostLinkPreview> lookUpHostLink(
        const std::string& userID, const std::string& userCode, const std::string& client);
    // The user takes the link; a code another user approved, or a used one, is refused.
    Result<HostLinkPreview> approveHostLink(
        const std::string& userID, const std::string& userCode, const std::string& client);
    // Unknown and used device codes are refused; the key is made and handed out once.
    Result<HostLinkPoll> pollHostLink(const std::string& deviceCode);
    Result<std::vector<LinkedServer>> linkedServers(const std::string& userID);
    // Revokes the key at once and unlists its machines; a running rental ends as the host's stop.
    Result<> unlinkServer(const std::string& userID, const std::string& linkID);

    // Keeps an order opened for the user (by the payment service, or locally in emulator mode).
    Result<Order> recordOrder(const Order& order);
    Result<Order> order(const std::string& orderID);
    // Another user's order reads as unknown, so order ids reveal nothing.
    Result<Order> orderOf(const std::string& userID, const std::string& orderID);
    // Records the payment and credits its user, once per payment id and once per order, whichever
    // of the page's verify, the service's webhook and reconciliation comes first: true when
    // credited now, false when this payment was credited before; a conflict when another payment
    // paid the order.
    Result<bool> creditPayment(const Payment& payment);
    // The service's word on a captured payment, credited by the same once-only rule. A non-empty
    // `eventID` is recorded with it: a redelivered event changes nothing.
    Result<CreditOutcome> creditReportedPayment(const ReportedPayment& payment, const std::string& eventID = {});
    // Records a service event that asks for nothing; false when it was recorded before.
    Result<bool> recordServiceEvent(const std::string& eventID);
    // Orders opened since `since` that no payment has paid yet, oldest first.
    Result<std::vector<Order>> unpaidOrders(Millis since);

    Result<Earnings> earnings(const std::string& userID);
    // Takes `amount` out of the balance for a new pending payout: refused below the minimum or
    // above the withdrawable amount (badRequest), or while another payout is pending (conflict).
    Result<Payout> reservePayout(const std::string& userID, Paise amount);
    // The payouts service never opened it: the amount returns and the payout leaves no trace.
    Result<> releasePayout(const std::string& payoutID);
    Result<> recordPayoutAccount(
        const std::string& payoutID, const std::string& fundAccountID, const std::string& lastFour);
    // The payouts service's word on a payout of `amount`: processed, or reversed / failed, when
    // the amount returns (also after processed, as a reversal may come later).
    Result<SettleOutcome> settlePayout(
        const std::string& payoutID, PayoutState state, Paise amount, const std::string& eventID = {});

    Result<Books> books();

private:
    // Ends the rental at `endedAt`, billed as a stop at `billedUntil` would be: whole minutes from
    // its ready time, nothing when it was not ready by then. The cost moves from renter to host, who
    // earns it less the marketplace's fee. The caller holds the rental's machine, the rental, its
    // renter and its host (RowLocks' order).
    Bill endAndBill(
        StoreTransaction& data, const Rental& rental, Millis endedAt, Millis billedUntil, EndReason reason) const;
    bool isOnline(Millis lastHeardAt, Millis now) const;
    static std::vector<LedgerEntry> ledgerIn(StoreTransaction& data, const std::string& userID);
    static Earnings earningsIn(StoreTransaction& data, const std::string& userID);
    // When the rental would end by itself if nothing changed; kept as its due time, which must be
    // set again whenever a change may bring the end sooner (a start, a ready time, a first activity
    // report, a balance that falls). Changes that only move it later may leave it early: settlement
    // then looks, finds the end not due and moves the due time on.
    Millis dueTimeOf(const Rental& rental, Millis lastHeardAt, Paise balance) const;
    Millis dueTimeOf(StoreTransaction& data, const Rental& rental) const;
    void refreshDueTime(StoreTransaction& data, const std::string& rentalID) const;
    // Ends the rentals whose automatic end is due by `now`, earliest first, each in a transaction
    // that locks only its own rows; the cost follows the rentals due, not those running.
    void settleDueEnds(Millis now);
    bool settleFirstDue(Millis now); // one step; false when nothing is due by `now`
    void tell(const Rental& rental) const;

    // Runs `work` as store_.write or store_.read would, once nothing is due by `now`: what fell due
    // is settled first, so every operation sees the books as they stand at its own time.
    template<class Work> auto settledWrite(const char* what, Millis now, Work&& work)
    {
        return settled(true, what, now, work);
    }
    template<class Work> auto settledRead(const char* what, Millis now, Work&& work)
    {
        return settled(false, what, now, work);
    }
    template<class Work> auto settled(bool write, const char* what, Millis now, Work& work)
    {
        using Outcome = std::invoke_result_t<Work&, StoreTransaction&>;
        // The check rides in the operation's own transaction, one indexed read; another process may
        // make something due meanwhile, so after a few rounds the operation goes ahead regardless.
        for (int round = 0;; ++round) {
            bool due = false;
            auto checked = [&](StoreTransaction& data) -> Outcome {
                const auto first = round < 3 ? data.firstDueCheck() : std::nullopt;
                due = first && first->at <= now;
                if (due)
                    return Error{ErrorKind::conflict, "settle first"}; // rolled back, nothing done
                return work(data);
            };
            auto outcome = write ? store_.write(what, checked) : store_.read(what, checked);
            if (!due)
                return outcome;
            settleDueEnds(now);
        }
    }

    Store& store_;
    Clock clock_;
    const RentalLimits limits_;
    const MoneyTerms terms_;
    const RentalChanged changed_;
};

} // namespace kestrova::server
