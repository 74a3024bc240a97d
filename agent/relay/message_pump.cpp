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

// One read: what the buffer has room for, at least a head's worth, within its limit (the
// parser's own limit ends a head first).
std::size_t readSize(const boost::beast::flat_buffer& buffer)
{
    const auto free = std::max(buffer.capacity() - buffer.size(), limits::headReadBytes);
    return std::min(free, buffer.max_size() - buffer.size());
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

// Reads what `from` sends next into its buffer; a client's wait is timed. The chunk goes back
// first, so a connection waiting on a quiet peer holds none. A body that fills each read grows
// the buffer, up to one chunk's worth a read.
Task<error_code> receive(Side from, ChunkPool::Chunk& chunk)
{
    chunk.reset();
    const auto size = readSize(from.buffer);
    if (size == 0)
        co_return http::error::buffer_overflow; // a chunk header longer than any read
    if (from.watch)
        from.watch->start(WaitList::Kind::body, from.socket);
    auto [error, n] = co_await from.socket.async_read_some(from.buffer.prepare(size), nothrow);
    if (from.watch)
        from.watch->stop();
    from.buffer.commit(n);
    if (n == size && from.buffer.capacity() < limits::bodyChunkBytes)
        from.buffer.reserve(std::min(2 * from.buffer.capacity(), limits::bodyChunkBytes));
    co_return error;
}

// Writes what the serializer has (the head and the body bytes given to it) as far as the
// socket takes it now; would_block when it must wait for room.
template<bool isRequest> error_code writeNow(Socket& to, http::serializer<isRequest, http::buffer_body>& serializer)
{
    for (;;) {
        error_code error;
        std::size_t written = 0;
        serializer.next(
            error, [&](error_code& result, const auto& buffers) { written = to.write_some(buffers, result); });
        if (error == http::error::need_buffer)
            return {};
        if (error)
            return error;
        serializer.consume(written);
        if (serializer.is_done())
            return {};
    }
}

// Writes the rest once the peer, reading slower than we write, has room again; a client's
// wait is timed from the last byte that moved. The socket stays registered for writability,
// so each wait costs no more than the write.
template<bool isRequest>
Task<error_code> writeWhenReady(Side to, http::serializer<isRequest, http::buffer_body>& serializer)
{
    error_code error = asio::error::would_block;
    while (error == asio::error::would_block) {
        if (to.watch)
            to.watch->start(WaitList::Kind::body, to.socket);
        auto [writeError, n] = co_await http::async_write_some(to.socket, serializer, nothrow);
        if (to.watch)
            to.watch->stop();
        if (writeError == http::error::need_buffer || (!writeError && serializer.is_done()))
            co_return error_code{};
        error = writeError ? writeError : writeNow(to.socket, serializer);
    }
    co_return error;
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
        const auto size = readSize(from.buffer);
        if (size == 0)
            co_return http::error::header_limit;
        auto [error, n] = co_await from.socket.async_read_some(from.buffer.prepare(size), nothrow);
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
            auto error = writeNow(to.socket, serializer);
            if (error == asio::error::would_block)
                error = co_await writeWhenReady(to, serializer);
            if (error)
                co_return PumpResult{error, false};
            headSent = true;
            if (serializer.is_done())
                break;
            continue;
        }
        auto error = co_await receive(from, chunk);
        if (error == asio::error::eof)
            source.put_eof(error); // completes a body that runs until the connection closes
        if (error)
            co_return PumpResult{error, true};
    }
    // A buffer grown for a large body goes back once the body is through.
    if (from.buffer.size() == 0 && from.buffer.capacity() > limits::keptBufferBytes)
        from.buffer.shrink_to_fit();
    co_return PumpResult{};
}

template Task<error_code> readHead<true>(Side, MessageParser<true>&);
template Task<error_code> readHead<false>(Side, MessageParser<false>&);
template Task<PumpResult> pumpMessage<true>(MessageParser<true>&, Side, Side, ChunkPool&);
template Task<PumpResult> pumpMessage<false>(MessageParser<false>&, Side, Side, ChunkPool&);

} // namespace kestrova::relay
