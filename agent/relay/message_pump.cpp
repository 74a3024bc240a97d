#include "agent/relay/message_pump.hpp"

#include "agent/relay/limits.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>

namespace kestrova::relay {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// Room for one read, within the buffer's limit; the parser's own limit ends a head first.
std::size_t room(const boost::beast::flat_buffer& buffer, std::size_t wanted)
{
    return std::min(wanted, buffer.max_size() - buffer.size());
}

// Feeds buffered bytes to the parser, whose body goes into the chunk, until the chunk is
// full, the buffer is used up or the message is complete.
template<bool isRequest> error_code parseBody(MessageParser<isRequest>& parser, boost::beast::flat_buffer& buffer)
{
    const auto& body = parser.get().body();
    while (buffer.size() > 0 && !parser.is_done() && body.size > 0) {
        error_code error;
        const auto used = parser.put(buffer.data(), error);
        buffer.consume(used);
        if (error == http::error::need_more || error == http::error::need_buffer)
            return {};
        if (error)
            return error;
        if (used == 0)
            break;
    }
    return {};
}

// Reads what `from` has sent into its buffer. While the peer sends nothing the connection
// holds no chunk and no body-sized buffer, and a client's wait is timed.
Task<error_code> receive(Side from, ChunkPool::Chunk& chunk)
{
    for (;;) {
        const auto space = room(from.buffer, limits::bodyChunkBytes);
        if (space == 0)
            co_return http::error::buffer_overflow; // a chunk header longer than any read
        error_code error;
        const auto n = from.socket.read_some(from.buffer.prepare(space), error);
        if (error != asio::error::would_block) {
            from.buffer.commit(n);
            co_return error;
        }
        chunk.reset();
        if (from.buffer.size() == 0)
            from.buffer.shrink_to_fit();
        if (from.watch)
            from.watch->start(WaitList::Kind::body, from.socket);
        auto [waitError] = co_await from.socket.async_wait(Socket::wait_read, nothrow);
        if (from.watch)
            from.watch->stop();
        if (waitError)
            co_return waitError;
    }
}

// Writes what the serializer has: the head and the body bytes given to it. A client's wait is
// timed from the last byte that moved, so a slow reader is not cut off while it reads.
template<bool isRequest> Task<error_code> send(Side to, http::serializer<isRequest, http::buffer_body>& serializer)
{
    for (;;) {
        if (to.watch)
            to.watch->start(WaitList::Kind::body, to.socket);
        auto [error, n] = co_await http::async_write_some(to.socket, serializer, nothrow);
        if (to.watch)
            to.watch->stop();
        if (error == http::error::need_buffer)
            co_return error_code{};
        if (error || serializer.is_done())
            co_return error;
    }
}

} // namespace

template<bool isRequest> Task<error_code> readHead(Side from, MessageParser<isRequest>& parser)
{
    for (;;) {
        if (from.buffer.size() > 0) {
            error_code error;
            from.buffer.consume(parser.put(from.buffer.data(), error));
            if (parser.is_header_done())
                co_return error_code{};
            if (error != http::error::need_more)
                co_return error;
        }
        const auto space = room(from.buffer, limits::headReadBytes);
        if (space == 0)
            co_return http::error::header_limit;
        auto [error, n] = co_await from.socket.async_read_some(from.buffer.prepare(space), nothrow);
        if (error == asio::error::eof)
            co_return parser.got_some() ? http::error::partial_message : http::error::end_of_stream;
        if (error)
            co_return error;
        from.buffer.commit(n);
    }
}

template<bool isRequest>
Task<PumpResult> pumpMessage(MessageParser<isRequest>& source, Side from, Side to, ChunkPool& chunks)
{
    auto& body = source.get().body();
    http::serializer<isRequest, http::buffer_body> serializer{source.get()};
    ChunkPool::Chunk chunk;
    bool headSent = false;
    for (;;) {
        std::size_t produced = 0;
        if (!source.is_done() && from.buffer.size() > 0) {
            if (!chunk)
                chunk = chunks.take();
            body.data = chunk.span().data();
            body.size = chunk.span().size();
            if (auto error = parseBody(source, from.buffer))
                co_return PumpResult{error, true};
            produced = chunk.span().size() - body.size;
        }
        // The head goes out at once, with what body there is: a streamed response's head must
        // not wait for its first body bytes.
        if (produced > 0 || !headSent || source.is_done()) {
            body.data = produced > 0 ? chunk.span().data() : nullptr;
            body.size = produced;
            body.more = !source.is_done();
            if (auto error = co_await send(to, serializer))
                co_return PumpResult{error, false};
            headSent = true;
            if (serializer.is_done())
                co_return PumpResult{};
            continue;
        }
        auto error = co_await receive(from, chunk);
        if (error == asio::error::eof)
            source.put_eof(error); // completes a body that runs until the connection closes
        if (error)
            co_return PumpResult{error, true};
    }
}

template Task<error_code> readHead<true>(Side, MessageParser<true>&);
template Task<error_code> readHead<false>(Side, MessageParser<false>&);
template Task<PumpResult> pumpMessage<true>(MessageParser<true>&, Side, Side, ChunkPool&);
template Task<PumpResult> pumpMessage<false>(MessageParser<false>&, Side, Side, ChunkPool&);

} // namespace kestrova::relay
