#include "agent/endpoint/endpoint_task.hpp"

#include "agent/endpoint/workspace_address.hpp"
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
        auto opened = parts_.tunnel->openSession(agent_.ngrokToken(), stop);
        auto* session = std::get_if<std::unique_ptr<TunnelSession>>(&opened);
        if (!session)
            return;
        serveSession(**session, stop);
        (*session)->close();
    }

    void serveSession(TunnelSession& session, std::stop_token stop)
    {
        // The relay's workers serve the connections; `io` only accepts them. The relay outlives
        // `io`, in which a pending accept holds a socket of one of its workers.
        relay::Relay relay(parts_.target, parts_.relayOptions);
        asio::io_context io; // outlives the endpoint below, whose acceptor runs on it
        auto opened = session.openEndpoint(io, stop);
        auto* endpoint = std::get_if<std::unique_ptr<TunnelEndpoint>>(&opened);
        if (!endpoint)
            return;
        // Connections arriving before the report is done wait in the acceptor's backlog.
        parts_.report(agent_, workspaceAddress((*endpoint)->url(), rentalToken_), stop);
        if (stop.stop_requested())
            (*endpoint)->close();
        else
            serveEndpoint(relay, io, **endpoint, stop);
    }

    void serveEndpoint(relay::Relay& relay, asio::io_context& io, TunnelEndpoint& endpoint, std::stop_token stop)
    {
        relay.serve(endpoint.acceptor());
        auto work = asio::make_work_guard(io);
        std::jthread acceptor([&io] { io.run(); });
        platform::sleepUntilStopped(stop);
        // The service forgets the public address first; every open connection ends with the relay.
        endpoint.close();
        io.stop();
        acceptor.join();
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

std::unique_ptr<WorkspaceEndpointFactory> makeWorkspaceEndpointFactory(EndpointParts parts)
{
    return std::make_unique<EndpointFactory>(std::move(parts));
}

} // namespace kestrova
