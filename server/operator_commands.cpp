#include "server/operator_commands.hpp"

#include "server/make_store.hpp"
#include "server/reconciliation.hpp"

namespace kestrova::server {

namespace {

std::string rupees(Paise amount)
{
    const char* sign = amount < 0 ? "-" : "";
    const Paise magnitude = amount < 0 ? -amount : amount;
    const std::string fraction = std::to_string(100 + magnitude % 100).substr(1);
    return sign + std::to_string(magnitude / 100) + "." + fraction;
}

} // namespace

int booksCommand(const Config& config, std::ostream& out)
{
    const auto store = makeStore(config, 1);
    MarketplaceRules rules(*store, systemClock, config.limits, config.money);
    const auto books = rules.books();
    if (!books.ok()) {
        out << "books not read: " << books.error().message << "\n";
        return 2;
    }
    const MoneyTotals& totals = books.value().totals;
    out << "credited top-ups:           " << rupees(totals.toppedUp) << "\n"
        << "balances:                   " << rupees(totals.balances) << "\n"
        << "marketplace fees:           " << rupees(totals.fees) << "\n"
        << "payouts pending, processed: " << rupees(totals.paidOut) << "\n"
        << "lowest balance:             " << rupees(totals.lowestBalance) << "\n"
        << "orders credited twice:      " << totals.doublyPaidOrders << "\n";
    for (const auto& user : books.value().usersOffLedger)
        out << "balance is not its ledger's sum: " << user << "\n";
    const bool holds = books.value().holds();
    out << (holds ? "the books balance\n" : "THE BOOKS DO NOT BALANCE\n");
    return holds ? 0 : 1;
}

int reconcileCommand(const Config& config, std::ostream& out)
{
    const auto store = makeStore(config, 1);
    MarketplaceRules rules(*store, systemClock, config.limits, config.money);
    const auto report = reconcile(
        rules, paymentServiceLookup({config.paymentAPIURL, config.paymentKeyID, config.paymentKeySecret}), systemClock());
    for (const auto& line : report.lines)
        out << line << "\n";
    out << report.ordersChecked << " open orders checked, " << report.credited << " credited, " << report.failed
        << " failed\n";
    return report.failed == 0 ? 0 : 1;
}

} // namespace kestrova::server
