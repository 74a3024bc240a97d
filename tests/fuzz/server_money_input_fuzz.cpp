// What the payment and payouts services' webhooks send and what a host's Withdraw sends: both read
// from the same outside text.
#include "server/payout_request.hpp"
#include "server/webhook_event.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrova::server;
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)readWebhookEvent(text);
    (void)readPayoutRequest(text);
    return 0;
}
