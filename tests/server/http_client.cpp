#include "tests/server/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <stdexcept>

namespace kestrova::server::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::string HttpReply::header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        if (beast::iequals(key, name))
            return value;
    }
    return {};
}

HttpReply httpCall(const std::string& host, std::uint16_t port, const std::string& method, const std::string& target,
    const std::string& body, const Headers& headers)
{
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::error_code ec;
    stream.expires_after(std::chrono::seconds(30));
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address(host), port), ec);
    if (ec)
        throw std::runtime_error("connect: " + ec.message());

    http::request<http::string_body> request{http::string_to_verb(method), target, 11};
    request.set(http::field::host, host + ":" + std::to_string(port));
    request.set(http::field::connection, "close");
    if (!body.empty())
        request.set(http::field::content_type, "application/json");
    for (const auto& [name, value] : headers)
        request.set(name, value);
    request.body() = body;
    request.prepare_payload();
    http::write(stream, request, ec);
    if (ec)
        throw std::runtime_error("write: " + ec.message());

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    http::read(stream, buffer, parser, ec);
    if (ec)
        throw std::runtime_error("read: " + ec.message());

    HttpReply reply;
    reply.status = parser.get().result_int();
    reply.body = parser.get().body();
    for (const auto& field : parser.get())
        reply.headers.emplace_back(field.name_string(), field.value());
    return reply;
}

} // namespace kestrova::server::test
