#pragma once
// Streams one HTTP message from one connection to another through a fixed chunk buffer:
// the head (already read into the parser and rewritten by the caller), then the body piece by
// piece, with one read or one write in flight. Chunked framing is redone by the serializer.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <span>

namespace kestrova::relay {

struct PumpResult {
    boost::beast::error_code error;
    bool readSide = false; // the error came from the source connection
};

template<bool isRequest>
boost::asio::awaitable<PumpResult> pumpMessage(
    boost::beast::http::parser<isRequest, boost::beast::http::buffer_body>& source, boost::beast::tcp_stream& from,
    boost::beast::flat_buffer& fromBuffer, boost::beast::tcp_stream& to, std::span<char> chunk)
{
    namespace http = boost::beast::http;
    constexpr auto nothrow = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto& body = source.get().body();
    http::serializer<isRequest, http::buffer_body> serializer{source.get()};

    // Beast sizes each read by the buffer's free capacity (at least 512 bytes): without room
    // made here, a body would arrive in 512-byte reads.
    if (fromBuffer.capacity() < chunk.size())
        fromBuffer.reserve(chunk.size());

    auto [headError, headBytes] = co_await http::async_write_header(to, serializer, nothrow);
    if (headError)
        co_return PumpResult{headError, false};
    while (!serializer.is_done()) {
        if (!source.is_done()) {
            body.data = chunk.data();
            body.size = chunk.size();
            auto [readError, readBytes] = co_await http::async_read(from, fromBuffer, source, nothrow);
            if (readError && readError != http::error::need_buffer)
                co_return PumpResult{readError, true};
            body.size = chunk.size() - body.size;
            body.data = chunk.data();
            body.more = !source.is_done();
        } else {
            body.data = nullptr;
            body.size = 0;
            body.more = false;
        }
        auto [writeError, written] = co_await http::async_write(to, serializer, nothrow);
        if (writeError && writeError != http::error::need_buffer)
            co_return PumpResult{writeError, false};
    }
    co_return PumpResult{};
}

} // namespace kestrova::relay
