#pragma once
// How the relay's suites speak to it: Beast on blocking loopback sockets, under short names.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace kestrova::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

} // namespace kestrova::relay

namespace kestrova::test {

// A fresh client connection to a loopback port.
boost::asio::ip::tcp::socket connectLoopback(boost::asio::io_context& io, unsigned short port);

// Sends the request with its framing prepared and reads the whole answer, however large.
boost::beast::http::response<boost::beast::http::string_body> exchange(
    boost::asio::ip::tcp::socket& socket, boost::beast::http::request<boost::beast::http::string_body> request);

} // namespace kestrova::test
