// A renter's bytes after a first request for one rental, read in two pieces split anywhere: what
// the gateway passes on must be the same wherever the split falls, and the host, reading it as
// HTTP, must find requests for that rental only.
#include "server/gateway/request_framer.hpp"

#include <boost/beast/core/buffers_to_string.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace http = boost::beast::http;
using kestrova::gateway::RequestFramer;

namespace {

const std::string first = "GET / HTTP/1.1\r\nHost: a.test\r\n\r\n";

std::optional<std::string> onlyA(const http::request_header<>& head)
{
    if (head[http::field::host] == "a.test" && head.count(http::field::host) == 1)
        return std::nullopt;
    return std::string("refused");
}

std::string passedOn(const std::vector<std::string_view>& reads)
{
    auto parser = kestrova::gateway::newRequestParser();
    boost::system::error_code ec;
    parser->put(boost::asio::buffer(first), ec);
    RequestFramer framer(onlyA, std::move(parser));
    std::string passed;
    std::string pending;
    for (const auto read : reads) {
        pending.append(read);
        std::vector<boost::asio::const_buffer> out;
        const auto used = framer.frame(pending, out);
        passed += boost::beast::buffers_to_string(out);
        framer.written();
        pending.erase(0, used);
    }
    return passed;
}

// Reads `passed` as the host's relay would, until an upgrade or the first thing it cannot read.
// Heads are checked when whole: a chunked body's trailer fields join the fields after routing.
void everyRequestIsForA(std::string_view passed)
{
    while (!passed.empty()) {
        auto parser = kestrova::gateway::newRequestParser();
        boost::system::error_code ec;
        do {
            const bool hadHead = parser->is_header_done();
            const auto used = parser->put(boost::asio::buffer(passed.data(), passed.size()), ec);
            if (!hadHead && parser->is_header_done() && onlyA(parser->get()))
                __builtin_trap();
            passed.remove_prefix(used);
            if (used == 0)
                return;
        } while (!ec && !parser->is_done());
        if (ec || parser->upgrade())
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const auto at = std::min<std::size_t>(rest.size(), (std::size_t(data[0]) << 8 | data[1]));
    const auto whole = passedOn({rest});
    if (passedOn({rest.substr(0, at), rest.substr(at)}) != whole)
        __builtin_trap();
    everyRequestIsForA(whole);
    return 0;
}
