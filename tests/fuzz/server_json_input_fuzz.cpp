// The server's request bodies: every body it reads, from the same outside text.
#include "server/request_bodies.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrova::server;
    const auto object = parseObject(std::string(reinterpret_cast<const char*>(data), size));
    if (!object.ok())
        return 0;
    (void)readBody<RegistrationBody>(object.value());
    (void)readBody<MachineCallerBody>(object.value());
    (void)readBody<ConnectionURLBody>(object.value());
    (void)readBody<PauseBody>(object.value());
    (void)readBody<ActivityBody>(object.value());
    (void)readBody<RentalStartBody>(object.value());
    (void)readBody<RentalStopBody>(object.value());
    (void)readBody<OrderBody>(object.value());
    (void)readBody<PaymentProofBody>(object.value());
    (void)readBody<CheckoutPayBody>(object.value());
    return 0;
}
