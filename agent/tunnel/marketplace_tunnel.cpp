#include "agent/tunnel/marketplace_tunnel.hpp"

#include "agent/tunnel/gateway_link.hpp"
#include "agent/tunnel/loopback_acceptor.hpp"

namespace kestrova {
namespace {

using boost::asio::ip::tcp;

class MarketplaceEndpoint final : public TunnelEndpoint {
public:
    MarketplaceEndpoint(tcp::acceptor acceptor, std::unique_ptr<GatewayLink> link, std::string url)
        : acceptor_(std::move(acceptor)), link_(std::move(link)), url_(std::move(url))
    {
    }

    const std::string& url() const override { return url_; }
    tcp::acceptor& acceptor() override { return acceptor_; }
    void close() override
    {
        link_.reset();
        closeOnStrand(acceptor_);
    }

private:
    tcp::acceptor acceptor_;
    std::unique_ptr<GatewayLink> link_;
    std::string url_;
};

class MarketplaceSession final : public TunnelSession {
public:
    MarketplaceSession(TunnelAccount account, std::string caFile)
        : account_(std::move(account)), caFile_(std::move(caFile))
    {
    }

    Result<std::unique_ptr<TunnelEndpoint>> openEndpoint(boost::asio::io_context& io, std::stop_token stop) override
    {
        if (stop.stop_requested())
            return tunnelStopped();
        if (account_.gatewayOrigin.empty())
            return failure("the marketplace gave this machine no gateway");
        const auto gateway = gatewayAddress(account_.gatewayOrigin);
        if (!gateway)
            return failure("the gateway's address " + account_.gatewayOrigin + " is not an http(s) origin");
        auto acceptor = listenOn(io, "127.0.0.1:0");
        if (!acceptor)
            return acceptor.error();
        auto link = std::make_unique<GatewayLink>(GatewayLinkOptions{.gateway = *gateway,
            .machineID = account_.machineID,
            .machineToken = account_.machineToken,
            .caFile = caFile_,
            .local = acceptor->local_endpoint(),
            .activity = account_.activity});
        auto outcome = link->start();
        while (outcome.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (stop.stop_requested())
                return tunnelStopped();
        }
        auto url = outcome.get();
        if (!url)
            return url.error();
        return std::unique_ptr<TunnelEndpoint>(
            std::make_unique<MarketplaceEndpoint>(std::move(acceptor).value(), std::move(link), std::move(url).value()));
    }

    void close() override { }

private:
    TunnelAccount account_;
    std::string caFile_;
};

class MarketplaceTunnel final : public Tunnel {
public:
    MarketplaceTunnel(std::string caFile, std::string gatewayOrigin)
        : caFile_(std::move(caFile)), gatewayOrigin_(std::move(gatewayOrigin))
    {
    }

    Result<std::unique_ptr<TunnelSession>> openSession(const TunnelAccount& account, std::stop_token stop) override
    {
        if (stop.stop_requested())
            return tunnelStopped();
        TunnelAccount own = account;
        if (!gatewayOrigin_.empty())
            own.gatewayOrigin = gatewayOrigin_;
        return std::unique_ptr<TunnelSession>(std::make_unique<MarketplaceSession>(std::move(own), caFile_));
    }

private:
    std::string caFile_;
    std::string gatewayOrigin_;
};

} // namespace

std::unique_ptr<Tunnel> makeMarketplaceTunnel(std::string caFile, std::string gatewayOrigin)
{
    return std::make_unique<MarketplaceTunnel>(std::move(caFile), std::move(gatewayOrigin));
}

} // namespace kestrova
