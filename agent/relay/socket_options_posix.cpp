#include "agent/relay/limits.hpp"
#include "agent/relay/socket_options.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace kestrova::relay {
namespace {

// An integer option Asio has no name for (the TCP keepalive timings).
template<int optionLevel, int optionName> class IntegerOption {
public:
    explicit IntegerOption(int value) : value_(value) { }
    template<class Protocol> int level(const Protocol&) const { return optionLevel; }
    template<class Protocol> int name(const Protocol&) const { return optionName; }
    template<class Protocol> const int* data(const Protocol&) const { return &value_; }
    template<class Protocol> std::size_t size(const Protocol&) const { return sizeof value_; }

private:
    int value_;
};

} // namespace

void keepAlive(Socket& socket)
{
    using Idle = IntegerOption<IPPROTO_TCP, TCP_KEEPIDLE>;
    using Interval = IntegerOption<IPPROTO_TCP, TCP_KEEPINTVL>;
    using Probes = IntegerOption<IPPROTO_TCP, TCP_KEEPCNT>;
    boost::system::error_code ignored;
    socket.set_option(boost::asio::socket_base::keep_alive(true), ignored);
    socket.set_option(Idle(static_cast<int>(limits::keepAliveIdle.count())), ignored);
    socket.set_option(Interval(static_cast<int>(limits::keepAliveInterval.count())), ignored);
    socket.set_option(Probes(limits::keepAliveProbes), ignored);
}

} // namespace kestrova::relay
