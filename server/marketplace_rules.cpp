#include "server/marketplace_rules.hpp"

#include "contract/members.hpp"
#include "server/address_id.hpp"
#include "server/billing.hpp"
#include "server/machine_token.hpp"
#include "server/money_text.hpp"
#include "server/random_id.hpp"

#include <map>

namespace kestrova::server {

namespace {

Error machineNotFound() { return {ErrorKind::notFound, "Machine not found"}; }
Error unknownOrder() { return {ErrorKind::notFound, "Unknown order"}; }
Error conflict(std::string message) { return {ErrorKind::conflict, std::move(message)}; }

// Unlisted machines are unknown to everyone but their running rental's bill.
std::optional<Machine> listedMachine(StoreTransaction& data, const std::string& machineID)
{
    auto machine = data.machine(machineID);
    if (machine && !machine->listed)
        return std::nullopt;
    return machine;
}

} // namespace

MarketplaceRules::MarketplaceRules(Store& store, Clock clock, RentalLimits limits, MoneyTerms terms, RentalChanged changed)
    : store_(store),
      clock_(std::move(clock)),
      limits_(limits),
      terms_(terms),
      changed_(std::move(changed))
{
}

void MarketplaceRules::tell(const Rental& rental) const
{
    if (changed_)
        changed_(rental.machineID, rental.renterID);
}

Bill MarketplaceRules::endAndBill(
    StoreTransaction& data, const Rental& rental, Millis endedAt, Millis billedUntil, EndReason reason) const
{
    const bool ready = rental.readyAt && *rental.readyAt <= billedUntil;
    Bill bill = ready ? billFor(billedUntil - *rental.readyAt, rental.hourlyRate) : Bill{};
    bill.fee = platformFee(bill.cost, terms_.feeBasisPoints);
    data.endRental(rental.id, endedAt, bill, reason);
    data.credit(rental.renterID, -bill.cost);
    data.credit(data.machine(rental.machineID).value().hostID, bill.cost - bill.fee);
    return bill;
}

bool MarketplaceRules::isOnline(Millis lastHeardAt, Millis now) const
{
    return now - lastHeardAt < limits_.hostSilence;
}

Result<RegisteredMachine> MarketplaceRules::registerMachine(const MachineRegistration& machine)
{
    if (machine.hourlyRate < minimumHourlyRate) {
        return Error{ErrorKind::badRequest,
            "The hourly rate must be at least \u20b9" + rupeeText(minimumHourlyRate) + ", so that every minute costs a paisa"};
    }
    const Millis now = clock_();
    return store_.write("register", [&](StoreTransaction& data) -> Result<RegisteredMachine> {
        // A linked server's key names the host. An unlink racing this registration either comes
        // first and refuses the key, or unlists the machine after it.
        std::string hostID = machine.hostID;
        std::string hostKeyID;
        if (!machine.hostKey.empty()) {
            const auto found = data.hostKeyOfHash(machineTokenHash(machine.hostKey));
            if (found)
                data.lock({.hostKeys = {found->id}});
            const auto key = found ? data.hostKey(found->id) : std::nullopt;
            if (!key || key->revoked)
                return Error{ErrorKind::unauthorized, "This server's link is unknown or was revoked"};
            hostID = key->userID;
            hostKeyID = key->id;
        }
        if (machine.kept) {
            data.lock({.machines = {machine.kept->id}});
            const auto known = data.machine(machine.kept->id);
            const auto hash = data.machineTokenHash(machine.kept->id);
            // The same host, and the same link for a linked server: a revoked link's machine stays gone.
            if (known && hash && machineTokenMatches(machine.kept->token, *hash) && known->hostID == hostID
                && known->hostKeyID == hostKeyID) {
                data.relistMachine({.id = known->id,
                    .gpuName = machine.gpuName,
                    .vramGb = machine.vramGb,
                    .hourlyRate = machine.hourlyRate,
                    .driverVersion = machine.driverVersion,
                    .cudaVersion = machine.cudaVersion,
                    .lastHeardAt = now});
                return RegisteredMachine{known->id, machine.kept->token};
            }
        }
        RegisteredMachine registered{randomID("", 20), newMachineToken()};
        data.addMachine({.id = registered.id,
            .hostID = hostID,
            .gpuName = machine.gpuName,
            .vramGb = machine.vramGb,
            .hourlyRate = machine.hourlyRate,
            .driverVersion = machine.driverVersion,
            .cudaVersion = machine.cudaVersion,
            .lastHeardAt = now,
            .hostKeyID = hostKeyID});
        data.setMachineTokenHash(registered.id, machineTokenHash(registered.token));
        return registered;
    });
}

Result<> MarketplaceRules::authenticateMachine(const std::string& machineID, const std::string& token)
{
    return store_.glance("machine-token", [&](StoreTransaction& data) -> Result<> {
        const auto hash = data.machineTokenHash(machineID);
        if (!hash || !machineTokenMatches(token, *hash))
            return Error{ErrorKind::unauthorized, "This request needs the machine's own token"};
        return {};
    });
}

Result<> MarketplaceRules::unlistMachine(const std::string& machineID)
{
    const Millis now = clock_();
    std::optional<Rental> ended;
    auto removed = settledWrite("remove", now, [&](StoreTransaction& data) -> Result<> {
        ended.reset();
        data.lock({.machines = {machineID}});
        const auto machine = listedMachine(data, machineID);
        if (!machine)
            return machineNotFound();
        data.unlistMachine(machineID);
        if ((ended = data.runningRentalOn(machineID))) {
            data.lock({.rentals = {ended->id}, .users = {ended->renterID, machine->hostID}});
            endAndBill(data, *ended, now, now, EndReason::unlisted);
        }
        return {};
    });
    if (removed.ok() && ended)
        tell(*ended);
    return removed;
}

Result<std::string> MarketplaceRules::machineStatus(const std::string& machineID)
{
    const Millis now = clock_();
    return settledWrite("status", now, [&](StoreTransaction& data) -> Result<std::string> {
        const auto machine = listedMachine(data, machineID);
        if (!machine)
            return machineNotFound();
        data.setLastHeardAt(machineID, now);
        return std::string(machine->rented ? contract::machineStatus::rented : contract::machineStatus::available);
    });
}

Result<> MarketplaceRules::setConnectionURL(const std::string& machineID, const std::string& url)
{
    const Millis now = clock_();
    // The contact counts even when there is no rental to take the address, so the refusal is
    // decided after the commit.
    bool rented = false;
    std::optional<Rental> becameReady;
    auto recorded = settledWrite("set-url", now, [&](StoreTransaction& data) -> Result<> {
        data.lock({.machines = {machineID}});
        rented = false;
        becameReady.reset();
        if (!listedMachine(data, machineID))
            return machineNotFound();
        data.setLastHeardAt(machineID, now);
        if (const auto rental = data.runningRentalOn(machineID)) {
            rented = true;
            data.setRentalAddress(rental->id, url);
            if (!rental->readyAt) {
                becameReady = rental;
                // Billing starts now, and with it the wallet's countdown.
                data.setRentalReady(rental->id, now);
                refreshDueTime(data, rental->id);
            }
        }
        return {};
    });
    if (recorded.ok() && !rented)
        return conflict("The machine has no running rental");
    if (recorded.ok() && becameReady)
        tell(*becameReady);
    return recorded;
}

Result<std::vector<OfferedMachine>> MarketplaceRules::offeredMachines(const MachineQuery& query)
{
    const Millis now = clock_();
    // A glance, and the one operation that settles nothing first: a machine whose rental fell due
    // comes back once an operation on it or the settle ticker (each process's, every half second)
    // has ended that rental. Its page's history may be read a moment after the page, and a rental
    // that started or ended between the two shows as it then stands.
    return store_.glance("list", [&](StoreTransaction& data) -> Result<std::vector<OfferedMachine>> {
        MachineQuery online = query;
        online.heardAfter = now - limits_.hostSilence;
        auto machines = data.offeredMachines(online);
        std::vector<std::string> ids;
        ids.reserve(machines.size());
        for (const MachineListing& machine : machines)
            ids.push_back(machine.id);
        std::map<std::string, std::vector<Rental>> history;
        for (Rental& rental : data.rentalsOn(ids))
            history[rental.machineID].push_back(std::move(rental));
        std::vector<OfferedMachine> offered;
        offered.reserve(machines.size());
        for (MachineListing& machine : machines) {
            const Reliability reliability = reliabilityOf(history[machine.id]);
            offered.push_back({std::move(machine), reliability});
        }
        return offered;
    });
}

Result<std::string> MarketplaceRules::startRental(
    const std::string& renterID, const std::string& machineID, const StopChoices& stops)
{
    const Millis now = clock_();
    std::optional<Rental> added;
    auto started = settledWrite("start", now, [&](StoreTransaction& data) -> Result<std::string> {
        added.reset();
        // Racing starts on this machine, and this renter's racing starts elsewhere, go one at a time.
        data.lock({.machines = {machineID}, .users = {renterID}});
        const auto machine = listedMachine(data, machineID);
        if (!machine)
            return machineNotFound();
        if (machine->hostID == renterID)
            return Error{ErrorKind::forbidden, "You cannot rent your own machine"};
        if (!isOnline(machine->lastHeardAt, now))
            return conflict("This machine is offline.");
        if (machine->paused)
            return conflict("This machine is paused by its owner.");
        if (machine->rented)
            return conflict("Machine is already rented");
        if (data.runningRentalOf(renterID))
            return conflict("You already have an active rental");
        if (machine->hourlyRate < minimumHourlyRate)
            return conflict("This machine's hourly rate is below \u20b9" + rupeeText(minimumHourlyRate) + ", the least billed");
        const Paise needed = oneMinuteCost(machine->hourlyRate);
        const Paise balance = data.balance(renterID);
        if (balance < needed) {
            return Error{ErrorKind::paymentRequired,
                "Insufficient balance: at least \u20b9" + rupeeText(needed) + " is needed to start"};
        }
        Rental rental{randomID("", 20), renterID, machineID, machine->hourlyRate, now};
        rental.maxMinutes = stops.maxMinutes;
        rental.idleMinutes = stops.idleMinutes;
        rental.dueAt = dueTimeOf(rental, machine->lastHeardAt, balance);
        data.addRental(rental);
        data.setRentalAddressID(rental.id, newAddressID());
        added = rental;
        return std::move(rental.id);
    });
    if (started.ok())
        tell(*added);
    return started;
}

Result<std::optional<ActiveRental>> MarketplaceRules::activeRental(const std::string& renterID)
{
    return settledRead("active", clock_(), [&](StoreTransaction& data) -> Result<std::optional<ActiveRental>> {
        const auto rental = data.runningRentalOf(renterID);
        if (!rental)
            return std::optional<ActiveRental>();
        const Machine machine = data.machine(rental->machineID).value();
        return std::optional<ActiveRental>(ActiveRental{rental->id, rental->machineID, machine.gpuName,
            rental->hourlyRate, data.rentalAddress(rental->id), rental->startedAt, rental->readyAt,
            {rental->maxMinutes, rental->idleMinutes}});
    });
}

Result<Bill> MarketplaceRules::stopRental(
    const std::string& renterID, const std::string& rentalID, const std::string& machineID)
{
    const Millis now = clock_();
    std::optional<Rental> rental;
    auto bill = settledWrite("stop", now, [&](StoreTransaction& data) -> Result<Bill> {
        rental = data.rental(rentalID);
        if (!rental || rental->renterID != renterID)
            return Error{ErrorKind::notFound, "Rental not found"};
        if (rental->machineID != machineID)
            return Error{ErrorKind::badRequest, "The rental is not on that machine"};
        // A stop racing an automatic end or another stop: whoever holds the rows first bills it.
        data.lock({{machineID}, {rentalID}, {renterID, data.machine(machineID).value().hostID}});
        rental = data.rental(rentalID);
        if (rental->ended)
            return conflict("Rental already stopped");
        return endAndBill(data, *rental, now, now, EndReason::stopped);
    });
    if (bill.ok())
        tell(*rental);
    return bill;
}

Result<Paise> MarketplaceRules::balance(const std::string& userID)
{
    return settledRead(
        "balance", clock_(), [&](StoreTransaction& data) -> Result<Paise> { return data.balance(userID); });
}

Result<Order> MarketplaceRules::recordOrder(const Order& order)
{
    const Millis now = clock_();
    return store_.write("create-order", [&](StoreTransaction& data) -> Result<Order> {
        data.addOrder(order, now);
        return order;
    });
}

Result<Order> MarketplaceRules::order(const std::string& orderID)
{
    return store_.read("find-order", [&](StoreTransaction& data) -> Result<Order> {
        auto order = data.order(orderID);
        if (!order)
            return unknownOrder();
        return std::move(*order);
    });
}

Result<Order> MarketplaceRules::orderOf(const std::string& userID, const std::string& orderID)
{
    auto found = order(orderID);
    if (found.ok() && found.value().userID != userID)
        return unknownOrder();
    return found;
}

} // namespace kestrova::server
