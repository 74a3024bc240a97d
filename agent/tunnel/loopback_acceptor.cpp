#include "agent/tunnel/loopback_acceptor.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <charconv>
#include <string>

namespace kestrova {

namespace asio = boost::asio;
using asio::ip::tcp;

Result<tcp::acceptor> listenOn(asio::io_context& io, std::string_view address)
{
    const auto malformed = failure("\"" + std::string(address) + "\" is not an IP address and port");
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos)
        return malformed;
    auto host = address.substr(0, colon);
    const auto portText = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned short port = 0;
    const auto [end, parseError] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (parseError != std::errc{} || end != portText.data() + portText.size() || portText.empty())
        return malformed;

    boost::system::error_code error;
    const auto ip = asio::ip::make_address(std::string(host), error);
    if (error)
        return malformed;
    tcp::acceptor acceptor(asio::make_strand(io));
    const tcp::endpoint endpoint(ip, port);
    acceptor.open(endpoint.protocol(), error);
    if (!error)
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        return failure("cannot listen on " + std::string(address) + ": " + error.message());
    return acceptor;
}

std::string httpOrigin(const tcp::endpoint& listener)
{
    const auto address = listener.address().to_string();
    return "http://" + (listener.address().is_v6() ? "[" + address + "]" : address) + ":"
        + std::to_string(listener.port());
}

} // namespace kestrova

namespace kestrova {

void closeOnStrand(asio::ip::tcp::acceptor& acceptor)
{
    asio::post(acceptor.get_executor(), [&acceptor] {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    });
}

} // namespace kestrova
