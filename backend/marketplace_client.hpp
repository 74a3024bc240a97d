#pragma once
// The host agent's client for the marketplace backend. No caller looks at status codes: only
// reply members count. Requests about a machine carry its machine token when registration gave one.
// Thread-safe: every call uses its own curl handle. The machine identifier always goes into
// the path as one percent-encoded segment.

#include <chrono>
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
    std::string machineToken; // the reply's machine_token when it is a string; never logged
    std::string reason; // without a machineID: why, in a few words ("HTTP 400: Invalid price")
};

// What came of a report to the backend (an address, the notebook's activity).
struct AddressReport {
    bool taken = false; // the reply said `success: true`
    std::string reason; // when not taken: why, in a few words
    explicit operator bool() const { return taken; }
};
using ActivityReport = AddressReport;

// A listed machine as the agent knows it. The token proves to the backend that the request comes
// from the agent that registered the machine; empty when the backend gave none.
struct MachineCredentials {
    std::string id;
    std::string token;
};

// A dead network path must not hold hosting: registration and status polls give up on a
// connection that opens or answers nothing for this long, however long a slow reply takes.
constexpr std::chrono::seconds defaultIdleLimit{60};

class MarketplaceClient {
public:
    // `caFile`: a PEM file of the certificate authorities an https backend is checked against
    // instead of the system's (a deployment with its own authority); empty: the system's.
    explicit MarketplaceClient(
        std::string serverURL, std::chrono::seconds idleLimit = defaultIdleLimit, std::string caFile = {});

    // POST /api/machines/register, no whole-request limit, only the idle limit. Not sent (reached
    // stays false) when hourlyRate is not a plain non-negative JSON number; see isPlainPrice.
    RegistrationReply registerMachine(const Registration& registration) const;
    // DELETE /api/machines/{id}, whole request limited to 5 s; outcome ignored.
    void removeMachine(const MachineCredentials& machine) const;
    // GET /api/machines/{id}/status, no whole-request limit, only the idle limit and the stop
    // token. Empty on transport failure or when status is missing or not a string.
    std::optional<std::string> machineStatus(const MachineCredentials& machine, std::stop_token stop = {}) const;
    // POST /api/machines/set-url, no time limit of its own; the stop token aborts it. Taken when
    // its reply says `success: true`.
    AddressReport reportURL(const MachineCredentials& machine, std::string_view url, std::stop_token stop = {}) const;
    // POST /api/machines/pause, the idle limit only; the stop token aborts it. Empty when its reply
    // says `success: true`; else why not, in a few words.
    std::optional<std::string> pauseMachine(
        const MachineCredentials& machine, bool paused, std::stop_token stop = {}) const;

    // POST /api/machines/activity with the notebook's last activity (ISO 8601), whole request
    // limited to 10 s: the next report comes a minute later. Taken when its reply says
    // `success: true` (a time the backend ignored included).
    ActivityReport reportActivity(
        const MachineCredentials& machine, std::string_view lastActivity, std::stop_token stop = {}) const;

private:
    // POSTs {machine_id, <member>: value} with the machine token; `timeout` zero: no whole-request limit.
    AddressReport postReport(std::string_view route, const MachineCredentials& machine, const char* member,
        std::string_view value, std::chrono::seconds timeout, std::stop_token stop) const;

    std::string serverURL_;
    std::chrono::seconds idleLimit_;
    std::string caFile_;
};

} // namespace kestrova::backend
