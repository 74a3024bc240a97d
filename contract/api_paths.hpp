#pragma once
// The marketplace API's paths, as the server routes them and the agent's client asks for them.
// `{}` stands for one path segment, a machine's id; clients fill it in with `withSegment`.

#include <string>
#include <string_view>

namespace kestrova::contract::paths {

inline constexpr std::string_view registerMachine = "/api/machines/register";
inline constexpr std::string_view machine = "/api/machines/{}";
inline constexpr std::string_view machineStatus = "/api/machines/{}/status";
inline constexpr std::string_view machineURL = "/api/machines/set-url";
inline constexpr std::string_view pauseMachine = "/api/machines/pause";
inline constexpr std::string_view machineActivity = "/api/machines/activity";
inline constexpr std::string_view machines = "/api/machines";
inline constexpr std::string_view startRental = "/api/rentals/start";
inline constexpr std::string_view activeRental = "/api/rentals/active";
inline constexpr std::string_view stopRental = "/api/rentals/stop";
inline constexpr std::string_view balance = "/api/users/balance";
inline constexpr std::string_view ledger = "/api/ledger";
inline constexpr std::string_view createOrder = "/api/payments/create-order";
inline constexpr std::string_view verifyPayment = "/api/payments/verify";
inline constexpr std::string_view paymentWebhook = "/api/payments/webhook";
inline constexpr std::string_view payouts = "/api/payouts";
inline constexpr std::string_view earnings = "/api/payouts/earnings";
// What the program learns from the marketplace at start: public, no credentials.
inline constexpr std::string_view clientConfig = "/api/client-config";
// Linking a server without a screen to its owner's account by a one-time code.
inline constexpr std::string_view startHostLink = "/api/host-links/start";
inline constexpr std::string_view pollHostLink = "/api/host-links/poll";
inline constexpr std::string_view lookUpHostLink = "/api/host-links/look-up";
inline constexpr std::string_view approveHostLink = "/api/host-links/approve";
// The owner's linked servers; `{}` is a link's id.
inline constexpr std::string_view linkedServers = "/api/linked-servers";
inline constexpr std::string_view linkedServer = "/api/linked-servers/{}";

// `pattern` with its `{}` replaced by `segment`, which the caller has already percent-encoded.
std::string withSegment(std::string_view pattern, std::string_view segment);

} // namespace kestrova::contract::paths
