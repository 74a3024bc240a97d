#pragma once
// The host agent's client for the marketplace backend. No caller looks at status codes: only
// reply members count. Requests about a machine carry its machine token when registration gave one.
// Thread-safe: every call uses its own curl handle. The machine identifier always goes into
// the path as one percent-encoded segment.
//
// Every call gives a result: its error is `unavailable` when no reply came (transport failure,
// idle limit, timeout), `stopped` when the stop token ended it, `failed` when the reply did not
// hold what was asked; the message is a few words ("HTTP 400: Invalid price"), never the token.

#include "platform/result.hpp"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kestrova::platform {
struct HttpResult;
}

namespace kestrova::backend {

// A listed machine as the agent knows it. The token proves to the backend that the request comes
// from the agent that registered the machine; empty when the backend gave none.
struct MachineCredentials {
    std::string id;
    std::string token;
    std::string gateway; // the origin of the gateway the marketplace gave it; empty when none
};

struct Registration {
    std::string hostID;
    std::string gpuName;
    int vramGb = 24;
    std::string hourlyRate; // a JSON number's text, written unquoted
    std::optional<std::string> driverVersion; // sent only when known
    std::optional<std::string> cudaVersion; // sent only when known
    // The machine registered before, listed again under its id when the backend still knows it.
    std::optional<MachineCredentials> kept;
    // A linked server's key, which names the host to the backend; empty: hostID does.
    std::string hostKey;
};

// A server's request to be linked to its owner's account.
struct LinkStart {
    std::string deviceCode; // a secret: polled with, never shown
    std::string userCode; // what the owner types
    std::chrono::seconds expiresIn{0};
    std::chrono::seconds interval{0};
};

// A link poll's answer: `status` is one of contract::linkStatus; the rest only once linked.
struct LinkPoll {
    std::string status;
    std::string hostKey; // a secret
    std::string ownerID;
    std::string name;
};

// Asks a status request to wait: a backend that knows how answers once the status differs from
// `known` or after `longest` (1 to 30 s); one that does not answers at once as before.
struct StatusWait {
    std::string known;
    std::chrono::seconds longest{20};
};

// A dead network path must not hold hosting: every request gives up on a connection that opens
// or answers nothing for this long, however long a slow reply takes.
constexpr std::chrono::seconds defaultIdleLimit{60};

class MarketplaceClient {
public:
    // `caFile`: a PEM file of the certificate authorities an https backend is checked against
    // instead of the system's (a deployment with its own authority); empty: the system's.
    explicit MarketplaceClient(
        std::string serverURL, std::chrono::seconds idleLimit = defaultIdleLimit, std::string caFile = {});

    // POST /api/machines/register, no whole-request limit. The reply's machine_id and
    // machine_token (empty when it is not a string); refused without a string machine_id. Not sent
    // (`badRequest`) when hourlyRate is not a plain non-negative JSON number; see isPlainPrice.
    Result<MachineCredentials> registerMachine(const Registration& registration, std::stop_token stop = {}) const;
    // DELETE /api/machines/{id}, whole request limited to 5 s. Taken when its reply says `success: true`.
    Result<> removeMachine(const MachineCredentials& machine, std::stop_token stop = {}) const;
    // GET /api/machines/{id}/status, no whole-request limit; with `wait`, its query asks the backend
    // to wait, and the whole request is limited to a little over `wait.longest`. The reply's status
    // when it is a string.
    Result<std::string> machineStatus(const MachineCredentials& machine, std::stop_token stop = {},
        const std::optional<StatusWait>& wait = std::nullopt) const;
    // POST /api/machines/set-url, no whole-request limit. Taken when its reply says `success: true`.
    Result<> reportURL(const MachineCredentials& machine, std::string_view url, std::stop_token stop = {}) const;
    // POST /api/machines/pause, no whole-request limit. Taken when its reply says `success: true`.
    Result<> pauseMachine(const MachineCredentials& machine, bool paused, std::stop_token stop = {}) const;
    // POST /api/machines/activity with the notebook's last activity (ISO 8601), whole request
    // limited to 10 s: the next report comes a minute later. Taken when its reply says
    // `success: true` (a time the backend ignored included).
    Result<> reportActivity(
        const MachineCredentials& machine, std::string_view lastActivity, std::stop_token stop = {}) const;

    // POST /api/host-links/start with the server's name and GPU.
    Result<LinkStart> startLink(std::string_view name, std::string_view gpuName, std::stop_token stop = {}) const;
    // POST /api/host-links/poll; whole request limited to 30 s.
    Result<LinkPoll> pollLink(const std::string& deviceCode, std::stop_token stop = {}) const;

private:
    struct Request {
        const char* method = "GET";
        std::string path; // below serverURL
        std::string body; // JSON, sent when not empty
        const MachineCredentials* machine = nullptr; // whose token goes along
        std::string bearer; // sent instead when there is no machine: a host key
        std::chrono::seconds timeout{0}; // the whole request; zero: only the idle limit
        std::stop_token stop;
    };

    // The one way out: the CA file, the idle limit, the request's timeout and stop token and the
    // machine token are set here for every request. `read` turns a reply whose status line
    // arrived (its body may be cut short) into the call's result.
    template<class T> Result<T> send(const Request& request, Result<T> (*read)(const platform::HttpResult&)) const;
    // POSTs {machine_id, <member>: value}; taken when the reply says `success: true`.
    template<class Value>
    Result<> postReport(std::string_view route, const MachineCredentials& machine, const char* member,
        const Value& value, std::chrono::seconds timeout, std::stop_token stop) const;

    std::string serverURL_;
    std::chrono::seconds idleLimit_;
    std::string caFile_;
};

} // namespace kestrova::backend
