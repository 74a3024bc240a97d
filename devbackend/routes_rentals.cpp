#include "devbackend/json_input.hpp"
#include "devbackend/routes.hpp"

namespace kestrova::devbackend {

namespace {
constexpr std::size_t maxIdSize = 128;
}

Reply startRental(const RouteCall& call)
{
    auto body = parseObject(call.body);
    if (!body.ok())
        return failureReply(body.failure());
    auto machineId = stringMember(body.value(), "machine_id", maxIdSize);
    if (!machineId.ok())
        return failureReply(machineId.failure());

    auto rentalId = call.context.store.startRental(call.userId, machineId.value(), call.context.clock());
    if (!rentalId.ok())
        return failureReply(rentalId.failure());
    return jsonReply({{"success", true}, {"rental_id", rentalId.value()}});
}

Reply activeRental(const RouteCall& call)
{
    auto rental = call.context.store.activeRental(call.userId);
    if (!rental.ok())
        return failureReply(rental.failure());
    if (!rental.value())
        return jsonReply(nullptr);
    const ActiveRental& active = *rental.value();
    return jsonReply({{"rental_id", active.rentalId}, {"machine_id", active.machineId}, {"gpu_name", active.gpuName},
        {"hourly_rate", rupeeNumber(active.hourlyRate)}, {"connection_url", active.connectionURL}});
}

Reply stopRental(const RouteCall& call)
{
    auto body = parseObject(call.body);
    if (!body.ok())
        return failureReply(body.failure());
    auto rentalId = stringMember(body.value(), "rental_id", maxIdSize);
    if (!rentalId.ok())
        return failureReply(rentalId.failure());
    auto machineId = stringMember(body.value(), "machine_id", maxIdSize);
    if (!machineId.ok())
        return failureReply(machineId.failure());

    auto bill = call.context.store.stopRental(call.userId, rentalId.value(), machineId.value(), call.context.clock());
    if (!bill.ok())
        return failureReply(bill.failure());
    return jsonReply(
        {{"success", true}, {"cost", rupeesFromPaise(bill.value().cost)}, {"minutes", bill.value().minutes}});
}

Reply userBalance(const RouteCall& call)
{
    auto balance = call.context.store.balance(call.userId);
    if (!balance.ok())
        return failureReply(balance.failure());
    return jsonReply({{"balance", rupeesFromPaise(balance.value())}});
}

} // namespace kestrova::devbackend
