#include "server/bounded_orders.hpp"

#include <atomic>
#include <memory>

namespace kestrova::server {

OrderOpener boundedOrders(OrderOpener open, std::size_t atOnce)
{
    auto opening = std::make_shared<std::atomic<std::size_t>>(0);
    return [open = std::move(open), atOnce, opening](Paise amount) -> Result<std::string> {
        if (opening->fetch_add(1) >= atOnce) {
            --*opening;
            return Error{ErrorKind::unavailable, "The payment service is busy; please try again in a moment"};
        }
        struct Done {
            std::atomic<std::size_t>& count;
            ~Done() { --count; }
        } done{*opening};
        return open(amount);
    };
}

} // namespace kestrova::server
