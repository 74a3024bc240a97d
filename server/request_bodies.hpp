#pragma once
// What each request body carries, read by readBody<Body>: the members, their types and limits, and the
// 400 texts when they are not met are declared once per body, in request_bodies.cpp.

#include "server/body_decoder.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::server {

// POST /api/machines/register
struct RegistrationBody {
    std::string hostID;
    std::string gpuName;
    std::int64_t vramGb = 0;
    double hourlyRate = 0; // rupees, as typed by the host
    std::string driverVersion; // empty when the agent could not tell
    std::string cudaVersion;
    // The machine it registered before, when the agent kept its credentials; both or neither.
    std::string machineID;
    std::string machineToken;
    static const BodyDecoder<RegistrationBody>& decoder();
};

// POST /api/host-links/start: what the server says it is.
struct HostLinkStartBody {
    std::string name;
    std::string gpuName;
    static const BodyDecoder<HostLinkStartBody>& decoder();
};

// POST /api/host-links/poll
struct DeviceCodeBody {
    std::string deviceCode;
    static const BodyDecoder<DeviceCodeBody>& decoder();
};

// POST /api/host-links/look-up and approve
struct UserCodeBody {
    std::string userCode;
    static const BodyDecoder<UserCodeBody>& decoder();
};

// The machine a machine-token request is about; the rest of its body is read once the token fits.
struct MachineCallerBody {
    std::string machineID;
    static const BodyDecoder<MachineCallerBody>& decoder();
};

// POST /api/machines/set-url
struct ConnectionURLBody {
    std::string url; // an http(s) address the renter's page may open
    static const BodyDecoder<ConnectionURLBody>& decoder();
};

// POST /api/machines/pause
struct PauseBody {
    bool paused = false;
    static const BodyDecoder<PauseBody>& decoder();
};

// POST /api/machines/activity
struct ActivityBody {
    std::string lastActivity; // ISO 8601, as the notebook server reports it
    static const BodyDecoder<ActivityBody>& decoder();
};

// POST /api/rentals/start
struct RentalStartBody {
    std::string machineID;
    std::optional<std::int64_t> maxMinutes;
    std::optional<std::int64_t> idleMinutes;
    static const BodyDecoder<RentalStartBody>& decoder();
};

// POST /api/rentals/stop
struct RentalStopBody {
    std::string rentalID;
    std::string machineID;
    static const BodyDecoder<RentalStopBody>& decoder();
};

// POST /api/payments/create-order
struct OrderBody {
    std::int64_t amount = 0; // whole rupees
    static const BodyDecoder<OrderBody>& decoder();
};

// POST /api/payments/verify: what the payment provider's checkout handed the page.
struct PaymentProofBody {
    std::string paymentID;
    std::string orderID;
    std::string signature;
    double amountPaid = 0; // rupees
    static const BodyDecoder<PaymentProofBody>& decoder();
};

// POST /dev/checkout/pay
struct CheckoutPayBody {
    std::string orderID;
    static const BodyDecoder<CheckoutPayBody>& decoder();
};

template<class Body> Result<Body> readBody(const std::string& text) { return Body::decoder().decode(text); }
template<class Body> Result<Body> readBody(const nlohmann::json& object) { return Body::decoder().decode(object); }

} // namespace kestrova::server
