#include "agent/relay/socket_options.hpp"

namespace kestrova::relay {

void tuneConnection(Socket& socket)
{
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    socket.non_blocking(true, ignored);
}

} // namespace kestrova::relay
