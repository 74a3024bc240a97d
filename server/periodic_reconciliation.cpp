#include "server/periodic_reconciliation.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrova::server {

PeriodicReconciliation::PeriodicReconciliation(
    MarketplaceRules& rules, PaymentLookup lookup, Millis every, OperatorLog log)
    : thread_([&rules, lookup = std::move(lookup), every, log = std::move(log)](const std::stop_token& stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          while (!wake.wait_for(lock, stop, std::chrono::milliseconds(every), [] { return false; })
              && !stop.stop_requested()) {
              const auto report = reconcile(rules, lookup, systemClock());
              for (const auto& line : report.lines)
                  log("reconcile: " + line);
          }
      })
{
}

} // namespace kestrova::server
