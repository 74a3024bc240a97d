#pragma once
// A renter's bytes read request by request, so that every head on a joined connection is checked
// before it goes on, not only the first: a keep-alive connection opened for one rental must not
// carry a request for another to the first one's host. Heads go on as platform::appendHead writes
// them, so the host reads what the gateway read; bodies (a chunked one with its framing) go on as
// received, each piece as soon as it is parsed, none held. The host's answers are read alongside
// (ResponseFramer), only to know where each ends: after a request asking for an upgrade nothing
// more goes on until its answer, and only a 101 makes the rest unread bytes both ways; any other
// answer, and the next request is checked as ever. A request that asks to close the connection
// after it is the last: its "close" goes no further, so that once its answer is through, the
// work connection may serve the rental's next renter connection (the proxy in front opens one per
// request). Pure; belongs to one connection.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::gateway {

// A body parsed only to find where it ends; nothing of it is kept.
struct PassedBody {
    struct value_type { };
    class reader {
    public:
        template<bool isRequest, class Fields> reader(boost::beast::http::header<isRequest, Fields>&, value_type&) { }
        void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
        template<class Buffers> std::size_t put(const Buffers& buffers, boost::system::error_code& ec)
        {
            ec = {};
            return boost::asio::buffer_size(buffers);
        }
        void finish(boost::system::error_code& ec) { ec = {}; }
    };
};

using RequestParser = boost::beast::http::request_parser<PassedBody>;
using ResponseParser = boost::beast::http::response_parser<PassedBody>;

// A parser for the next request: the head limit of limits.hpp, no body limit (the host's relay
// has its own).
std::unique_ptr<RequestParser> newRequestParser();

class RequestFramer {
public:
    // The whole response to answer a head with instead of passing it on, or nothing.
    using Check = std::function<std::optional<std::string>(const boost::beast::http::request_header<>&)>;

    // `current`: the connection's first request, its head read and checked already (it goes on
    // with the first frame), its body maybe still to come.
    RequestFramer(Check check, std::unique_ptr<RequestParser> current);

    // Parses `input` from its start; appends to `out` what may go on now (pointing into `input`
    // and into heads the framer holds until written()) and returns how many bytes of `input` it
    // used. Stops at a head that may not go on, with refusal() set: what came before it goes on,
    // the refused head and all after it never do.
    std::size_t frame(std::string_view input, std::vector<boost::asio::const_buffer>& out);
    // The pieces of the last frame are written.
    void written() { heads_.clear(); }
    const std::optional<std::string>& refusal() const { return refusal_; }
    // An upgrade was asked for and its answer has not come: nothing more goes on meanwhile.
    bool awaitingUpgrade() const { return upgradeAsked_ && !raw_ && !refusal_; }

    // For ResponseFramer: what the oldest request not yet answered was, and its final answer.
    struct Asked {
        bool head; // a HEAD request: its answer has no body, whatever its head says
        bool upgrade;
        bool last; // the renter asked to close after it
    };
    std::optional<Asked> oldestAsked() const;
    // `keepAlive`: the answer leaves the host's connection open.
    void answered(unsigned status, bool keepAlive);
    // The last request is answered: the renter's connection ends here.
    bool ended() const { return ended_; }
    // ... and the host's connection may carry another renter connection's requests: the last
    // request went on whole (an early answer may come while its body still does).
    bool reusable() const { return ended_ && reusable_ && !parser_ && asked_.empty(); }
    // The host's answers cannot be read: nothing more goes on to it.
    void answersLost();
    bool raw() const { return raw_; }

private:
    void passHead(std::vector<boost::asio::const_buffer>& out);

    Check check_;
    std::unique_ptr<RequestParser> parser_; // of the request under way; null between requests
    bool headPending_; // the current head is checked but not yet passed on
    bool upgradeAsked_ = false;
    bool lastAsked_ = false;
    bool ended_ = false;
    bool reusable_ = true;
    bool raw_ = false; // the host switched protocols
    std::deque<Asked> asked_;
    std::deque<std::string> heads_;
    std::optional<std::string> refusal_;
};

// Reads the host's bytes, which go back to the renter as they are, to tell its RequestFramer
// where each answer ends and what it was. Stops reading once the host switched protocols. The
// answer to the renter's last request says "close" (the gateway, not the host, ends the renter's
// connection), when its head comes in one read.
class ResponseFramer {
public:
    explicit ResponseFramer(RequestFramer& requests) : requests_(requests) { }
    // Appends to `out` what goes back to the renter for `input` (pointing into `input` and into a
    // head the framer holds until the next call).
    void observe(std::string_view input, std::vector<boost::asio::const_buffer>& out);
    // Nothing came from the host beyond its answers.
    bool clean() const { return !lost_; }

private:
    RequestFramer& requests_;
    std::unique_ptr<ResponseParser> parser_; // of the answer under way; null between answers
    std::string partial_; // the start of a head that came in pieces
    std::string closingHead_;
    bool lost_ = false;
};


} // namespace kestrova::gateway
