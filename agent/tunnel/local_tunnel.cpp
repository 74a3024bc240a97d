#include "agent/tunnel/local_tunnel.hpp"

#include "agent/tunnel/loopback_acceptor.hpp"

namespace kestrova {
namespace {

using boost::asio::ip::tcp;

class LocalEndpoint final : public TunnelEndpoint {
public:
    explicit LocalEndpoint(tcp::acceptor acceptor) : acceptor_(std::move(acceptor))
    {
        auto bound = acceptor_.local_endpoint();
        if (bound.address().is_unspecified())
            bound.address(boost::asio::ip::make_address("127.0.0.1"));
        url_ = httpOrigin(bound);
    }

    const std::string& url() const override { return url_; }
    tcp::acceptor& acceptor() override { return acceptor_; }
    void close() override { closeOnStrand(acceptor_); }

private:
    tcp::acceptor acceptor_;
    std::string url_;
};

class LocalSession final : public TunnelSession {
public:
    explicit LocalSession(std::string address) : address_(std::move(address)) { }

    Result<std::unique_ptr<TunnelEndpoint>> openEndpoint(boost::asio::io_context& io, std::stop_token stop) override
    {
        if (stop.stop_requested())
            return tunnelStopped();
        auto acceptor = listenOn(io, address_);
        if (!acceptor)
            return tunnelRefused();
        return std::unique_ptr<TunnelEndpoint>(std::make_unique<LocalEndpoint>(std::move(acceptor).value()));
    }

    void close() override { }

private:
    std::string address_;
};

class LocalTunnel final : public Tunnel {
public:
    explicit LocalTunnel(std::string address) : address_(std::move(address)) { }

    Result<std::unique_ptr<TunnelSession>> openSession(const TunnelAccount&, std::stop_token stop) override
    {
        if (stop.stop_requested())
            return tunnelStopped();
        return std::unique_ptr<TunnelSession>(std::make_unique<LocalSession>(address_));
    }

private:
    std::string address_;
};

} // namespace

std::unique_ptr<Tunnel> makeLocalTunnel(std::string address)
{
    return std::make_unique<LocalTunnel>(std::move(address));
}

} // namespace kestrova
