#pragma once
// Ends rentals as they fall due even while nobody asks, so a renter waiting on its rental hears of
// an automatic end (host silent, wallet empty, time up) within a tick rather than at its next look.
// Ticks on an I/O thread; the settling itself runs on the workers.

#include "server/marketplace_rules.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

namespace kestrova::server {

class SettleTicker : public std::enable_shared_from_this<SettleTicker> {
public:
    // `rules` must outlive the timer's executor's handlers.
    SettleTicker(boost::asio::any_io_executor io, boost::asio::any_io_executor workers, MarketplaceRules& rules,
        std::chrono::milliseconds period);
    void run();

private:
    void tick();

    boost::asio::steady_timer timer_;
    boost::asio::any_io_executor workers_;
    MarketplaceRules& rules_;
    const std::chrono::milliseconds period_;
};

} // namespace kestrova::server
