/*
 * Binds a loopback acceptor to port 0 so that the system picks an unused port, and returns its
 * number; the acceptor closes on return, so nothing holds the port afterwards.
 */
#include "tests/support/free_port.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace kestrova::test {

unsigned short freePort()
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

} // namespace kestrova::test
