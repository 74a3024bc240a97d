#include "tests/agent/relay/relay_client.hpp"

namespace kestrova::test {

using namespace relay;

tcp::socket connectLoopback(asio::io_context& io, unsigned short port)
{
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    return socket;
}

http::response<http::string_body> exchange(tcp::socket& socket, http::request<http::string_body> request)
{
    request.prepare_payload();
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    http::read(socket, buffer, parser);
    return parser.release();
}

} // namespace kestrova::test
