#include "agent/endpoint/endpoint_task.hpp"

#include "agent/endpoint/workspace_address.hpp"
#include "agent/tunnel/loopback_acceptor.hpp"
#include "agent/workspace/workspace_probe.hpp"
#include "backend/marketplace_client.hpp"
#include "platform/backoff.hpp"
#include "platform/stop_wait.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <mutex>
#include <thread>

namespace kestrova {
namespace {

namespace asio = boost::asio;

class EndpointTask final : public WorkspaceEndpoint {
public:
    EndpointTask(EndpointParts parts, const AgentView& agent, std::string rentalToken)
        : parts_(std::move(parts)),
          agent_(agent),
          rentalToken_(std::move(rentalToken)),
          thread_([this](std::stop_token stop) { run(stop); })
    {
    }

    ~EndpointTask() override { close(); }

    void close() override
    {
        thread_.request_stop();
        std::call_once(joined_, [this] { thread_.join(); });
    }

private:
    void run(std::stop_token stop)
    {
        // Said before the waits, which may last: the host sees which step a rental is stuck at.
        agent_.recordActivity(ActivityKind::tunnel, "Opening the tunnel");
        const auto machine = agent_.machine();
        const TunnelAccount account{agent_.ngrokToken(), machine.id, machine.token, machine.gateway,
            [this](const std::string& line) { agent_.recordActivity(ActivityKind::tunnel, line); }};
        auto opened = parts_.tunnel->openSession(account, stop);
        if (!opened) {
            recordFailure(opened.error());
            return;
        }
        serveSession(**opened, stop);
        opened.value()->close();
    }

    void serveSession(TunnelSession& session, std::stop_token stop)
    {
        // The relay's workers serve the connections; `io` only accepts them. The relay outlives
        // `io`, in which a pending accept holds a socket of one of its workers.
        relay::Relay relay(parts_.target, parts_.relayOptions);
        asio::io_context io; // outlives the endpoint below, whose acceptor runs on it
        auto opened = session.openEndpoint(io, stop);
        if (!opened) {
            recordFailure(opened.error());
            return;
        }
        agent_.recordActivity(ActivityKind::tunnel, "Tunnel opened at " + opened.value()->url());
        serveEndpoint(relay, io, **opened, stop);
    }

    // A task stopped on purpose (the rental's release) is no failure the host needs to hear of.
    void recordFailure(const Error& error)
    {
        if (error.kind != ErrorKind::stopped)
            agent_.recordActivity(ActivityKind::tunnel, "Tunnel could not open: " + error.message);
    }

    void serveEndpoint(relay::Relay& relay, asio::io_context& io, TunnelEndpoint& endpoint, std::stop_token stop)
    {
        // Read before the acceptor is in use on the io thread.
        boost::system::error_code error;
        const auto listener = endpoint.acceptor().local_endpoint(error);
        relay.serve(endpoint.acceptor());
        auto work = asio::make_work_guard(io);
        std::jthread acceptor([&io] { io.run(); });
        if (!error)
            announce(listener, endpoint.url(), stop);
        platform::sleepUntilStopped(stop);
        // The service forgets the public address first; every open connection ends with the relay.
        endpoint.close();
        io.stop();
        acceptor.join();
    }

    // The renter is sent to the address once the notebook answers through it, and a lost report is
    // sent again: without it the renter would wait for ever, billed nothing but served nothing.
    void announce(const asio::ip::tcp::endpoint& listener, const std::string& publicURL, std::stop_token stop)
    {
        agent_.recordActivity(ActivityKind::notebook, "Waiting for the notebook to answer");
        if (!waitUntilWorkspaceAnswers(httpOrigin(listener), rentalToken_, stop, *parts_.clock))
            return;
        agent_.recordActivity(ActivityKind::notebook, "Notebook answering through the tunnel");
        const auto address = workspaceAddress(publicURL, rentalToken_);
        platform::Backoff backoff;
        for (;;) {
            const auto report = parts_.report(agent_, address, stop);
            if (report) {
                agent_.recordActivity(ActivityKind::address, "Workspace address reported to the marketplace");
                return;
            }
            if (stop.stop_requested())
                return;
            agent_.recordActivity(
                ActivityKind::address, "Address report not taken (" + report.error().message + "); trying again");
            if (!parts_.clock->waitFor(backoff.next(), stop))
                return;
        }
    }

    EndpointParts parts_;
    const AgentView& agent_;
    std::string rentalToken_;
    std::once_flag joined_;
    std::jthread thread_; // last: starts once everything it uses exists
};

class EndpointFactory final : public WorkspaceEndpointFactory {
public:
    explicit EndpointFactory(EndpointParts parts) : parts_(std::move(parts)) { }

    std::unique_ptr<WorkspaceEndpoint> start(const AgentView& agent, std::string rentalToken) override
    {
        return std::make_unique<EndpointTask>(parts_, agent, std::move(rentalToken));
    }

private:
    EndpointParts parts_;
};

} // namespace

ReportAddress reportToMarketplace()
{
    return [](const AgentView& agent, const std::string& address, std::stop_token stop) {
        return agent.marketplace().reportURL(agent.machine(), address, std::move(stop));
    };
}

std::unique_ptr<WorkspaceEndpointFactory> makeWorkspaceEndpointFactory(EndpointParts parts)
{
    return std::make_unique<EndpointFactory>(std::move(parts));
}

} // namespace kestrova
