#include "server/request_bodies.hpp"

#include "contract/members.hpp"

namespace kestrova::server {

namespace {
namespace members = contract::members;

// Longest id or signature a request body may carry: room for every one this backend, the identity
// service and the payment provider hand out.
constexpr std::size_t maxIDSize = 128;
constexpr std::size_t maxNameSize = 200;
constexpr std::size_t maxURLSize = 2048;
constexpr std::size_t maxVersionSize = 32;
constexpr std::size_t maxTimeSize = 64; // ISO 8601 with nanoseconds and a zone is 35
// The longest a renter may ask a rental to run, or sit idle, before it stops by itself.
constexpr std::int64_t maxStopMinutes = 30 * 24 * 60;
constexpr std::int64_t maxTopUpRupees = 500'000;

// The address is opened by the renter's page in a new window: only web addresses pass.
bool isWebAddress(const std::string& url)
{
    const bool scheme = url.starts_with("https://") || url.starts_with("http://");
    return scheme && url.find_first_of(" \t\r\n\"'<>\\") == std::string::npos;
}
} // namespace

const BodyDecoder<RegistrationBody>& RegistrationBody::decoder()
{
    using B = RegistrationBody;
    static const auto decoder
        = BodyDecoder<B>()
              .text(members::hostID, &B::hostID, maxIDSize)
              // Absent: the agent found no GPU on its machine.
              .optionalText(members::gpuName, &B::gpuName, maxNameSize)
              .whole(members::vramGb, &B::vramGb, 0, 4096)
              .number(members::hourlyRate, &B::hourlyRate, 0.01, 1'000'000)
              .optionalText(members::driverVersion, &B::driverVersion, maxVersionSize)
              .optionalText(members::cudaVersion, &B::cudaVersion, maxVersionSize)
              .optionalText(members::machineID, &B::machineID, maxIDSize)
              .optionalText(members::machineToken, &B::machineToken, maxIDSize)
              .check([](const B& body) { return body.machineID.empty() == body.machineToken.empty(); },
                  "machine_id and machine_token come together");
    return decoder;
}

const BodyDecoder<HostLinkStartBody>& HostLinkStartBody::decoder()
{
    using B = HostLinkStartBody;
    static const auto decoder = BodyDecoder<B>()
                                    .text(members::serverName, &B::name, maxNameSize)
                                    .text(members::gpuName, &B::gpuName, maxNameSize);
    return decoder;
}

const BodyDecoder<DeviceCodeBody>& DeviceCodeBody::decoder()
{
    static const auto decoder
        = BodyDecoder<DeviceCodeBody>().text(members::deviceCode, &DeviceCodeBody::deviceCode, maxIDSize);
    return decoder;
}

const BodyDecoder<UserCodeBody>& UserCodeBody::decoder()
{
    // Room for a code typed with spaces; anything longer is no code.
    static const auto decoder = BodyDecoder<UserCodeBody>().text(members::userCode, &UserCodeBody::userCode, 32);
    return decoder;
}

const BodyDecoder<MachineCallerBody>& MachineCallerBody::decoder()
{
    static const auto decoder
        = BodyDecoder<MachineCallerBody>().text(members::machineID, &MachineCallerBody::machineID, maxIDSize);
    return decoder;
}

const BodyDecoder<ConnectionURLBody>& ConnectionURLBody::decoder()
{
    static const auto decoder = BodyDecoder<ConnectionURLBody>()
                                    .text(members::url, &ConnectionURLBody::url, maxURLSize)
                                    .check([](const ConnectionURLBody& body) { return isWebAddress(body.url); },
                                        "url must be an http(s) address");
    return decoder;
}

const BodyDecoder<PauseBody>& PauseBody::decoder()
{
    static const auto decoder = BodyDecoder<PauseBody>().flag(members::paused, &PauseBody::paused);
    return decoder;
}

const BodyDecoder<ActivityBody>& ActivityBody::decoder()
{
    static const auto decoder
        = BodyDecoder<ActivityBody>().text(members::lastActivity, &ActivityBody::lastActivity, maxTimeSize);
    return decoder;
}

const BodyDecoder<RentalStartBody>& RentalStartBody::decoder()
{
    using B = RentalStartBody;
    static const auto decoder = BodyDecoder<B>()
                                    .text(members::machineID, &B::machineID, maxIDSize)
                                    .optionalWhole("max_minutes", &B::maxMinutes, 1, maxStopMinutes)
                                    .optionalWhole("idle_minutes", &B::idleMinutes, 1, maxStopMinutes);
    return decoder;
}

const BodyDecoder<RentalStopBody>& RentalStopBody::decoder()
{
    using B = RentalStopBody;
    static const auto decoder = BodyDecoder<B>()
                                    .text("rental_id", &B::rentalID, maxIDSize)
                                    .text(members::machineID, &B::machineID, maxIDSize);
    return decoder;
}

const BodyDecoder<OrderBody>& OrderBody::decoder()
{
    static const auto decoder = BodyDecoder<OrderBody>().whole("amount", &OrderBody::amount, 1, maxTopUpRupees);
    return decoder;
}

const BodyDecoder<PaymentProofBody>& PaymentProofBody::decoder()
{
    using B = PaymentProofBody;
    static const auto decoder = BodyDecoder<B>()
                                    .text("razorpay_payment_id", &B::paymentID, maxIDSize)
                                    .text("razorpay_order_id", &B::orderID, maxIDSize)
                                    .text("razorpay_signature", &B::signature, maxIDSize)
                                    .number("amount_paid", &B::amountPaid, 0, static_cast<double>(maxTopUpRupees));
    return decoder;
}

const BodyDecoder<CheckoutPayBody>& CheckoutPayBody::decoder()
{
    static const auto decoder = BodyDecoder<CheckoutPayBody>().text("order_id", &CheckoutPayBody::orderID, maxIDSize);
    return decoder;
}

} // namespace kestrova::server
