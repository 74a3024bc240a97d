#pragma once
// JSON member names and values that the server and the agent's client both write and read, in
// the machine's requests (registration, status, reports, pause) and their replies. Arrays, so
// they serve where a `const char*` or a `std::string_view` is taken.

namespace kestrova::contract::members {

inline constexpr char machineID[] = "machine_id";
inline constexpr char machineToken[] = "machine_token";
inline constexpr char hostID[] = "host_id";
inline constexpr char gpuName[] = "gpu_name";
inline constexpr char vramGb[] = "vram_gb";
inline constexpr char hourlyRate[] = "hourly_rate";
inline constexpr char driverVersion[] = "driver_version";
inline constexpr char cudaVersion[] = "cuda_version";
inline constexpr char status[] = "status";
inline constexpr char url[] = "url";
// Registration reply: the origin of the gateway that carries the machine's workspace traffic.
inline constexpr char gateway[] = "gateway";
inline constexpr char lastActivity[] = "last_activity";
inline constexpr char paused[] = "paused";
inline constexpr char success[] = "success";
inline constexpr char error[] = "error";
// Linking a server: the start's request and reply, the poll's reply.
inline constexpr char serverName[] = "name";
inline constexpr char deviceCode[] = "device_code";
inline constexpr char userCode[] = "user_code";
inline constexpr char expiresIn[] = "expires_in";
inline constexpr char interval[] = "interval";
inline constexpr char hostKey[] = "host_key";
inline constexpr char ownerID[] = "owner_id";

} // namespace kestrova::contract::members

namespace kestrova::contract::machineStatus {

inline constexpr char rented[] = "rented";
inline constexpr char available[] = "available";

} // namespace kestrova::contract::machineStatus

// The marketplace's description of itself (GET clientConfig): what a program needs beside the
// marketplace's address. Nothing in it is secret.
namespace kestrova::contract::clientConfig {

inline constexpr char name[] = "name"; // the marketplace's display name
inline constexpr char identity[] = "identity"; // object:
inline constexpr char webConfig[] = "web_config"; //   the identity project's public web configuration
inline constexpr char emulatorURL[] = "emulator_url"; //   set in development: the identity emulator
inline constexpr char payment[] = "payment"; // object:
inline constexpr char keyID[] = "key_id"; //   the payment key the checkout opens with
inline constexpr char checkoutScriptURL[] = "checkout_script_url";
inline constexpr char minimumTopUp[] = "minimum_top_up"; //   rupees, a whole number
inline constexpr char tunnel[] = "tunnel"; // object: how hosts publish their workspaces
inline constexpr char tunnelKind[] = "kind"; //   "marketplace", "ngrok" or "local"

} // namespace kestrova::contract::clientConfig

// The states a link poll answers with, RFC 8628's device-flow states in this API's words.
namespace kestrova::contract::linkStatus {

inline constexpr char pending[] = "pending";
inline constexpr char slowDown[] = "slow_down";
inline constexpr char expired[] = "expired";
inline constexpr char linked[] = "linked";

} // namespace kestrova::contract::linkStatus
