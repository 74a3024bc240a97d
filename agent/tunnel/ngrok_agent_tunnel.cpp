#include "agent/tunnel/ngrok_agent_tunnel.hpp"

#include "agent/tunnel/loopback_acceptor.hpp"
#include "agent/tunnel/ngrok_agent_process.hpp"
#include "agent/tunnel/ngrok_api.hpp"
#include "agent/tunnel/ngrok_config.hpp"
#include "platform/backoff.hpp"
#include "platform/environment.hpp"
#include "platform/random_bytes.hpp"

namespace kestrova {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct RunningAgent {
    std::unique_ptr<NgrokAgentProcess> process; // stopping it ends the session at the service
    std::string apiURL; // http://127.0.0.1:{port}
};

Result<unsigned short> freeLoopbackPort()
{
    asio::io_context io;
    boost::system::error_code error;
    tcp::acceptor probe(io);
    probe.open(tcp::v4(), error);
    if (!error)
        probe.bind({asio::ip::address_v4::loopback(), 0}, error);
    if (error)
        return failure("no free loopback port: " + error.message());
    return probe.local_endpoint().port();
}

// A name of our own for the tunnel; the API finds it by this name.
std::string randomName() { return "kestrova-" + platform::randomHex(8).valueOr("0"); }

// Our environment without the entries that carry `secret` or name a tunnel authtoken: the agent
// reads its authtoken from the configuration file only.
platform::Environment environmentWithout(const std::string& secret)
{
    auto env = platform::processEnvironment();
    std::erase_if(env, [&secret](const auto& entry) {
        const auto& [name, value] = entry;
        return name == "NGROK_AUTHTOKEN" || name == "KESTROVA_NGROK_AUTHTOKEN"
            || (!secret.empty() && (name + "=" + value).find(secret) != std::string::npos);
    });
    return env;
}

// Starts one agent and waits until it reports serving its API. Fails when it could not start or
// exited, with `stopped` when `stop` came first. The configuration file is gone when this returns.
Result<RunningAgent> launchAgent(const std::string& program, const std::string& ngrokToken, std::stop_token stop)
{
    const auto port = freeLoopbackPort();
    if (!port)
        return port.error();
    const auto config = PrivateConfigFile::write(ngrokConfigText(ngrokToken, *port));
    if (!config)
        return config.error();
    const auto webAddress = "127.0.0.1:" + std::to_string(*port);
    auto process
        = NgrokAgentProcess::start({.program = program,
                                       .arguments = {"start", "--none", "--config", config.value()->path().string()},
                                       .environment = environmentWithout(ngrokToken)},
            webAddress, std::chrono::seconds(15), stop);
    if (!process)
        return process.error();
    return RunningAgent{std::move(process).value(), "http://" + webAddress};
}

class NgrokEndpoint final : public TunnelEndpoint {
public:
    NgrokEndpoint(tcp::acceptor acceptor, std::string url, std::string deleteURL)
        : acceptor_(std::move(acceptor)),
          url_(std::move(url)),
          deleteURL_(std::move(deleteURL))
    {
    }

    const std::string& url() const override { return url_; }
    tcp::acceptor& acceptor() override { return acceptor_; }

    void close() override
    {
        // A removal that fails leaves the endpoint only until the session ends, which removes it too.
        if (!deleteURL_.empty())
            static_cast<void>(ngrok::callApi("DELETE", deleteURL_, {}));
        deleteURL_.clear();
        closeOnStrand(acceptor_);
    }

private:
    tcp::acceptor acceptor_;
    std::string url_;
    std::string deleteURL_;
};

class NgrokSession final : public TunnelSession {
public:
    NgrokSession(std::string program, std::string ngrokToken, RunningAgent agent)
        : program_(std::move(program)),
          ngrokToken_(std::move(ngrokToken)),
          agent_(std::move(agent))
    {
    }

    Result<std::unique_ptr<TunnelEndpoint>> openEndpoint(asio::io_context& io, std::stop_token stop) override
    {
        auto acceptor = listenOn(io, "127.0.0.1:0");
        if (!acceptor)
            return tunnelRefused();
        const auto name = randomName();
        const auto body
            = ngrok::tunnelRequestBody(name, "127.0.0.1:" + std::to_string(acceptor->local_endpoint().port()));
        platform::Backoff backoff;
        for (;;) {
            if (stop.stop_requested())
                return tunnelStopped();
            const auto reply = ngrok::callApi("POST", agent_.apiURL + "/api/tunnels", body, stop);
            if (stop.stop_requested())
                return tunnelStopped();
            if (!reply) {
                // The agent went away: start another one, as for a session that could not open.
                if (!restartAgent(stop))
                    return tunnelStopped();
                continue;
            }
            const auto tunnel = ngrok::readTunnelReply(*reply);
            if (tunnel.kind == ngrok::TunnelReplyKind::refused)
                return tunnelRefused();
            if (tunnel.kind == ngrok::TunnelReplyKind::created)
                return std::unique_ptr<TunnelEndpoint>(std::make_unique<NgrokEndpoint>(
                    std::move(acceptor).value(), tunnel.publicURL, agent_.apiURL + "/api/tunnels/" + name));
            if (!backoff.wait(stop))
                return tunnelStopped();
        }
    }

    // Stopping the agent program is what ends the session at the service.
    void close() override { agent_.process.reset(); }

private:
    bool restartAgent(std::stop_token stop)
    {
        agent_.process.reset();
        platform::Backoff backoff;
        for (;;) {
            if (!backoff.wait(stop))
                return false;
            if (auto agent = launchAgent(program_, ngrokToken_, stop)) {
                agent_ = std::move(agent).value();
                return true;
            }
        }
    }

    std::string program_;
    std::string ngrokToken_;
    RunningAgent agent_;
};

class NgrokAgentTunnel final : public Tunnel {
public:
    explicit NgrokAgentTunnel(std::string program) : program_(std::move(program)) { }

    Result<std::unique_ptr<TunnelSession>> openSession(const TunnelAccount& account, std::stop_token stop) override
    {
        const std::string& ngrokToken = account.ngrokToken;
        platform::Backoff backoff;
        for (;;) {
            if (stop.stop_requested())
                return tunnelStopped();
            if (auto agent = launchAgent(program_, ngrokToken, stop))
                return std::unique_ptr<TunnelSession>(
                    std::make_unique<NgrokSession>(program_, ngrokToken, std::move(agent).value()));
            if (!backoff.wait(stop))
                return tunnelStopped();
        }
    }

private:
    std::string program_;
};

} // namespace

std::unique_ptr<Tunnel> makeNgrokAgentTunnel(std::string program)
{
    return std::make_unique<NgrokAgentTunnel>(std::move(program));
}

} // namespace kestrova
