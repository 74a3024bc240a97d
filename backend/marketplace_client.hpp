#pragma once
// The host agent's client for the marketplace backend. Agent requests carry no credentials,
// and no caller looks at status codes: only reply members count.
// Thread-safe: every call uses its own curl handle. The machine identifier always goes into
// the path as one percent-encoded segment.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kestrova::backend {

struct Registration {
    std::string hostId;
    std::string gpuName;
    int vramGb = 24;
    std::string hourlyRate; // a JSON number's text, written unquoted
    std::optional<std::string> driverVersion; // sent only when known
    std::optional<std::string> cudaVersion; // sent only when known
};

struct RegistrationReply {
    bool reached = false; // false: transport failure, no reply at all
    std::optional<std::string> machineID; // the reply's machine_id when it is a string
};

class MarketplaceClient {
public:
    explicit MarketplaceClient(std::string serverURL);

    // POST /api/machines/register, no time limit. Not sent (reached stays false) when
    // hourlyRate is not a plain non-negative JSON number; see isPlainPrice.
    RegistrationReply registerMachine(const Registration& registration) const;
    // DELETE /api/machines/{id}, whole request limited to 5 s; outcome ignored.
    void removeMachine(std::string_view machineID) const;
    // GET /api/machines/{id}/status, no time limit; only the stop token aborts it. Empty on
    // transport failure or when status is missing or not a string.
    std::optional<std::string> machineStatus(std::string_view machineID, std::stop_token stop = {}) const;
    // POST /api/machines/set-url, no time limit of its own; the stop token aborts it.
    void reportURL(std::string_view machineID, std::string_view url, std::stop_token stop = {}) const;

private:
    std::string serverURL_;
};

} // namespace kestrova::backend
