#pragma once
// Reconciliation run by the server itself every so often, on a thread of its own that ends, within
// the current round, when this object goes. What each round did goes to the operator's log.

#include "server/reconciliation.hpp"

#include <thread>

namespace kestrova::server {

class PeriodicReconciliation {
public:
    // `rules` must outlive this; `every` > 0.
    PeriodicReconciliation(MarketplaceRules& rules, PaymentLookup lookup, Millis every, OperatorLog log);

private:
    std::jthread thread_;
};

} // namespace kestrova::server
