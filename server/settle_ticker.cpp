#include "server/settle_ticker.hpp"

#include <boost/asio/post.hpp>

#include <exception>

namespace kestrova::server {

SettleTicker::SettleTicker(boost::asio::any_io_executor io, boost::asio::any_io_executor workers,
    MarketplaceRules& rules, std::chrono::milliseconds period)
    : timer_(std::move(io)),
      workers_(std::move(workers)),
      rules_(rules),
      period_(period)
{
}

void SettleTicker::run() { tick(); }

void SettleTicker::tick()
{
    timer_.expires_after(period_);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec)
            return;
        // The next tick waits for this settling, so a slow store never piles them up.
        boost::asio::post(self->workers_, [self] {
            try {
                self->rules_.settleNow();
            } catch (const std::exception&) {
                // A store that failed now is tried again at the next tick, as any request would.
            }
            self->tick();
        });
    });
}

} // namespace kestrova::server
