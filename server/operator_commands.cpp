#include "server/operator_commands.hpp"

#include "server/make_store.hpp"
#include "server/money_text.hpp"
#include "server/reconciliation.hpp"

namespace kestrova::server {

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
    out << "credited top-ups:           " << rupeeText(totals.toppedUp) << "\n"
        << "balances:                   " << rupeeText(totals.balances) << "\n"
        << "marketplace fees:           " << rupeeText(totals.fees) << "\n"
        << "payouts pending, processed: " << rupeeText(totals.paidOut) << "\n"
        << "lowest balance:             " << rupeeText(totals.lowestBalance) << "\n"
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
