#pragma once
// Moves HTTP messages between the relay's connections: reads a head into a parser, and streams
// a message (its head already rewritten by the caller) from one connection to another. The
// head goes out together with whatever body bytes have arrived with it, so a small message is
// one write of one contiguous head and the body bytes; a larger body follows chunk by chunk,
// one read or one write in flight. Chunked framing is redone here, without trailers.

#include "agent/relay/chunk_pool.hpp"
#include "agent/relay/io_types.hpp"
#include "agent/relay/wait_list.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace kestrova::relay {

// Beast's parser adds trailer fields to the message's head. By the time they arrive that head
// has been rewritten, and when the whole message came in one read it has not been sent yet, so
// a trailer would reach the peer as a head field that the rewriting never saw. The relay
// re-frames bodies without trailers, so they are dropped here.
template<bool isRequest>
class MessageParser : public boost::beast::http::parser<isRequest, boost::beast::http::buffer_body> {
private:
    void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameString,
        boost::beast::string_view value, boost::system::error_code&) override
    {
        if (!this->is_header_done())
            this->get().insert(name, nameString, value);
    }
};

// One end of a message's way: the socket, the bytes read ahead of the parser on it, and the
// client's watch (null on the target's side, whose waits are not timed).
struct Side {
    Socket& socket;
    boost::beast::flat_buffer& buffer;
    WaitList::Watch* watch;
};

struct PumpResult {
    boost::system::error_code error;
    bool readSide = false; // the error came from the source connection
};

// Reads until the parser has a complete head. End of stream before any byte is
// http::error::end_of_stream, after some bytes http::error::partial_message.
template<bool isRequest> Task<boost::system::error_code> readHead(Side from, MessageParser<isRequest>& parser);

// Sends the parser's message to `to`, reading the rest of its body from `from`.
template<bool isRequest>
Task<PumpResult> pumpMessage(MessageParser<isRequest>& source, Side from, Side to, ChunkPool& chunks);

} // namespace kestrova::relay
