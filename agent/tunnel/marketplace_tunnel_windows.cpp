#include "agent/tunnel/marketplace_tunnel.hpp"

namespace kestrova {
namespace {

class UnbuiltTunnel final : public Tunnel {
public:
    Result<std::unique_ptr<TunnelSession>> openSession(const TunnelAccount&, std::stop_token) override
    {
        return failure("the marketplace's tunnel is not in this Windows build yet; set \"tunnel\" to \"ngrok\"");
    }
};

} // namespace

std::unique_ptr<Tunnel> makeMarketplaceTunnel(std::string, std::string) { return std::make_unique<UnbuiltTunnel>(); }

} // namespace kestrova
