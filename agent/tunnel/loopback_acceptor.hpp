#pragma once
// The incoming side of an endpoint: a listening acceptor on a strand of the given io_context.

#include "platform/result.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <string_view>

namespace kestrova {

// Listens on "host:port" ("[v6]:port" for IPv6; port 0 picks a free one). Fails, naming the
// address, when it is malformed or the bind fails.
Result<boost::asio::ip::tcp::acceptor> listenOn(boost::asio::io_context& io, std::string_view address);

// "http://host:port" of a listener, the host bracketed when it is IPv6.
std::string httpOrigin(const boost::asio::ip::tcp::endpoint& listener);

} // namespace kestrova

namespace kestrova {

// Closes the acceptor on its own strand: safe from any thread while the io_context runs; when it
// no longer runs, the acceptor closes on destruction instead. The acceptor must outlive the run.
void closeOnStrand(boost::asio::ip::tcp::acceptor& acceptor);

} // namespace kestrova
