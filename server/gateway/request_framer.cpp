#include "server/gateway/request_framer.hpp"

#include "server/gateway/head_checks.hpp"
#include "server/gateway/limits.hpp"
#include "server/gateway/pages.hpp"

#include <boost/beast/http/error.hpp>

namespace kestrova::gateway {

namespace http = boost::beast::http;
namespace asio = boost::asio;

namespace {

// Bytes that follow the last piece extend it: a body of many small chunks is one write, not one
// per chunk.
void passBytes(std::vector<asio::const_buffer>& out, const char* bytes, std::size_t n)
{
    if (!out.empty() && static_cast<const char*>(out.back().data()) + out.back().size() == bytes)
        out.back() = asio::const_buffer(out.back().data(), out.back().size() + n);
    else
        out.emplace_back(bytes, n);
}

} // namespace

std::unique_ptr<RequestParser> newRequestParser()
{
    auto parser = std::make_unique<RequestParser>();
    parser->header_limit(static_cast<std::uint32_t>(limits::headBytes));
    parser->body_limit(boost::none);
    return parser;
}

RequestFramer::RequestFramer(Check check, std::unique_ptr<RequestParser> current)
    : check_(std::move(check)), parser_(std::move(current)), headPending_(parser_ != nullptr)
{
}

void RequestFramer::passHead(std::vector<asio::const_buffer>& out)
{
    heads_.push_back(headText(parser_->get()));
    out.push_back(asio::buffer(heads_.back()));
    headPending_ = false;
}

std::size_t RequestFramer::frame(std::string_view input, std::vector<asio::const_buffer>& out)
{
    if (refusal_)
        return 0;
    if (headPending_)
        passHead(out);
    std::size_t used = 0;
    while (!raw_) {
        if (parser_ && parser_->is_done()) {
            raw_ = parser_->upgrade();
            parser_.reset();
            continue;
        }
        if (used == input.size())
            return used;
        if (!parser_)
            parser_ = newRequestParser();
        const bool hadHead = parser_->is_header_done();
        boost::system::error_code ec;
        const auto n = parser_->put(asio::buffer(input.data() + used, input.size() - used), ec);
        if (ec && ec != http::error::need_more) {
            refusal_ = ec == http::error::header_limit
                ? textPage(http::status::request_header_fields_too_large, "The request's head is too large.")
                : textPage(http::status::bad_request, "This is not an HTTP request.");
            return used;
        }
        // A head goes on as it was read, once whole; the parser may take it in parts.
        if (hadHead && n > 0) {
            passBytes(out, input.data() + used, n);
        } else if (!hadHead && parser_->is_header_done()) {
            if ((refusal_ = check_(parser_->get())))
                return used;
            passHead(out);
        }
        used += n;
        if (ec || n == 0)
            return used; // the rest of a head, a chunk's size line: more must be read
    }
    if (used < input.size())
        passBytes(out, input.data() + used, input.size() - used);
    return input.size();
}

} // namespace kestrova::gateway
