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

// The states a link poll answers with, RFC 8628's device-flow states in this API's words.
namespace kestrova::contract::linkStatus {

inline constexpr char pending[] = "pending";
inline constexpr char slowDown[] = "slow_down";
inline constexpr char expired[] = "expired";
inline constexpr char linked[] = "linked";

} // namespace kestrova::contract::linkStatus
