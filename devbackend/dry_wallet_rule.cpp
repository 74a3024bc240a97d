// A wallet never goes below zero: a rental ends, billed, at the first minute boundary where the
// renter's balance cannot pay the next whole minute. Balances change only inside the rules'
// transactions, so the end is decided lazily: every write ends what is due at its own time before
// it changes anything, and reads first settle what has fallen due since.
#include "devbackend/billing.hpp"
#include "devbackend/marketplace_rules.hpp"

#include <algorithm>
#include <limits>

namespace kestrova::devbackend {

namespace {
constexpr Millis minute = 60'000;
constexpr Millis never = std::numeric_limits<Millis>::max();

// The balance is the renter's before this rental is billed; it paid the first minute at the start.
Millis dryEnd(const Rental& rental, Paise balance)
{
    const std::int64_t minutes = std::max<std::int64_t>(1, minutesCovered(balance, rental.hourlyRate));
    if (minutes > (never - rental.startedAt) / minute)
        return never;
    return rental.startedAt + minutes * minute;
}
} // namespace

Millis MarketplaceRules::endDryRentals(StoreTransaction& data, Millis now)
{
    // Earliest first: a host paid by one end may be a renter whose own end then moves later.
    for (;;) {
        std::optional<Rental> first;
        Millis firstEnd = never;
        for (const Rental& rental : data.runningRentals()) {
            const Millis end = dryEnd(rental, data.balance(rental.renterId));
            if (end < firstEnd) {
                first = rental;
                firstEnd = end;
            }
        }
        if (!first || firstEnd > now)
            return firstEnd;
        endAndBill(data, *first, firstEnd);
    }
}

void MarketplaceRules::settleDryWallets(Millis now)
{
    if (now < nextDryEnd_.load())
        return;
    std::lock_guard lock(settleMutex_);
    if (now < nextDryEnd_.load())
        return;
    Millis next = 0;
    const auto settled = store_.write("settle", [&](StoreTransaction& data) -> Result<Done> {
        next = endDryRentals(data, now);
        return Done{};
    });
    if (settled.ok())
        nextDryEnd_ = next;
}

void MarketplaceRules::walletsChanged()
{
    std::lock_guard lock(settleMutex_);
    nextDryEnd_ = 0;
}

} // namespace kestrova::devbackend
