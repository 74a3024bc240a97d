// The relay's header rules on any request or response head the parser accepts.
#include "agent/relay/headers.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace http = boost::beast::http;

namespace {

template<bool isRequest>
http::parser<isRequest, http::empty_body>* parsed(
    std::string_view text, http::parser<isRequest, http::empty_body>& parser)
{
    parser.eager(false);
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(text.data(), text.size()), error);
    return parser.is_header_done() ? &parser : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    http::request_parser<http::empty_body> request;
    if (parsed(text, request)) {
        auto head = request.release().base();
        (void)kestrova::relay::requestedUpgrade(head);
        (void)kestrova::relay::originForm(head.target());
        kestrova::relay::prepareRequest(head, "127.0.0.1");
    }
    http::response_parser<http::empty_body> response;
    if (parsed(text, response)) {
        auto head = response.release().base();
        kestrova::relay::prepareResponse(head);
    }
    return 0;
}
