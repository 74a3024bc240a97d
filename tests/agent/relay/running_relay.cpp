#include "tests/agent/relay/running_relay.hpp"

namespace kestrova::test {

namespace asio = boost::asio;

RunningRelay::RunningRelay(relay::Target target, relay::RelayOptions options)
    : relay_(std::move(target), options),
      acceptor_(io_, {asio::ip::address_v4::loopback(), 0}),
      work_(io_.get_executor())
{
    relay_.serve(acceptor_);
    thread_ = std::jthread([this] { io_.run(); });
}

RunningRelay::~RunningRelay()
{
    io_.stop();
    thread_.join();
}

} // namespace kestrova::test
