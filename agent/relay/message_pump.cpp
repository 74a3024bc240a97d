#include "agent/relay/message_pump.hpp"

#include "platform/http_head_text.hpp"
#include "agent/relay/limits.hpp"

#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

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

// The pieces of one write: text before the body bytes (a head, a chunk's size line), the body
// bytes, and text after them (a chunk's end, the last chunk). One system call sends them all.
class Gather {
public:
    Gather(std::string_view before, std::span<const char> body, std::string_view after)
        : parts_{asio::buffer(before), asio::buffer(body.data(), body.size()), asio::buffer(after)}
    {
    }

    const std::array<asio::const_buffer, 3>& buffers() const { return parts_; }
    bool empty() const { return asio::buffer_size(parts_) == 0; }
    void consume(std::size_t bytes)
    {
        for (auto& part : parts_) {
            const auto used = std::min(bytes, part.size());
            part += used;
            bytes -= used;
        }
    }

private:
    std::array<asio::const_buffer, 3> parts_;
};

// Writes as much as the socket takes now; would_block when it must wait for room.
error_code writeNow(Socket& to, Gather& gather)
{
    while (!gather.empty()) {
        error_code error;
        gather.consume(to.write_some(gather.buffers(), error));
        if (error)
            return error;
    }
    return {};
}

// Writes the rest once the peer, reading slower than we write, has room again; a client's
// wait is timed from the last byte that moved. The socket stays registered for writability,
// so each wait costs no more than the write.
Task<error_code> writeWhenReady(Side to, Gather& gather)
{
    for (;;) {
        if (to.watch)
            to.watch->start(WaitList::Kind::body, to.socket);
        auto [error, n] = co_await to.socket.async_write_some(gather.buffers(), nothrow);
        if (to.watch)
            to.watch->stop();
        gather.consume(n);
        if (error || gather.empty())
            co_return error;
        if (auto nowError = writeNow(to.socket, gather); nowError != asio::error::would_block)
            co_return nowError;
    }
}

void appendChunkSize(std::string& text, std::size_t size)
{
    char digits[2 * sizeof size];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), size, 16).ptr;
    text.append(digits, end);
    text += "\r\n";
}

// What follows a piece of chunked body: its chunk's end, and after the last piece the last
// chunk (trailers are never sent).
std::string_view chunkEnd(bool hasBytes, bool last)
{
    if (hasBytes)
        return last ? "\r\n0\r\n\r\n" : "\r\n";
    return last ? "0\r\n\r\n" : "";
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
    // A message complete with its head has no body by rule (a response to HEAD, a 204, a 304),
    // whatever framing its head names.
    const bool chunked = !source.is_done() && source.get().chunked();
    std::string text;
    platform::appendHead(text, source.get());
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
            const bool last = source.is_done();
            std::string_view after;
            if (chunked) {
                if (produced > 0)
                    appendChunkSize(text, produced);
                after = chunkEnd(produced > 0, last);
            }
            Gather gather(text, {produced > 0 ? chunk.span().data() : nullptr, produced}, after);
            auto error = writeNow(to.socket, gather);
            if (error == asio::error::would_block)
                error = co_await writeWhenReady(to, gather);
            if (error)
                co_return PumpResult{error, false};
            headSent = true;
            text.clear();
            if (last)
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
