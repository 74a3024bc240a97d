#include "server/gateway/request_framer.hpp"

#include "server/gateway/head_checks.hpp"
#include "server/gateway/limits.hpp"
#include "server/gateway/pages.hpp"
#include "platform/http_head_text.hpp"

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
    auto& head = parser_->get();
    const bool last = !head.keep_alive();
    asked_.push_back({head.method() == http::verb::head, parser_->upgrade(), last});
    lastAsked_ = last;
    if (head.version() != 11)
        reusable_ = false;
    else if (last && !parser_->upgrade())
        head.keep_alive(true); // the gateway ends the renter's connection itself
    heads_.emplace_back();
    platform::appendHead(heads_.back(), head);
    out.push_back(asio::buffer(heads_.back()));
    headPending_ = false;
}

std::size_t RequestFramer::frame(std::string_view input, std::vector<asio::const_buffer>& out)
{
    if (refusal_)
        return 0;
    if (headPending_)
        passHead(out);
    if (ended_)
        return input.size(); // nothing goes on after the last request
    std::size_t used = 0;
    while (!raw_) {
        if (parser_ && parser_->is_done()) {
            upgradeAsked_ = parser_->upgrade();
            parser_.reset();
            continue;
        }
        if (upgradeAsked_ || used == input.size())
            return used;
        if (lastAsked_ && !parser_)
            return input.size(); // bytes after the last request are not read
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

std::optional<RequestFramer::Asked> RequestFramer::oldestAsked() const
{
    if (asked_.empty())
        return std::nullopt;
    return asked_.front();
}

void RequestFramer::answered(unsigned status, bool keepAlive)
{
    if (asked_.empty()) {
        answersLost();
        return;
    }
    if (status == 101) {
        // Switching protocols answers only a request that asked for it.
        if (asked_.front().upgrade)
            raw_ = true;
        else
            answersLost();
        return;
    }
    if (status < 200)
        return; // an interim answer: the final one follows
    if (asked_.front().upgrade)
        upgradeAsked_ = false;
    const bool last = asked_.front().last;
    asked_.pop_front();
    reusable_ = reusable_ && keepAlive;
    if (last)
        ended_ = true;
}

void RequestFramer::answersLost()
{
    if (!refusal_)
        refusal_ = textPage(http::status::bad_gateway, "The workspace's answers could not be read.");
}

void ResponseFramer::observe(std::string_view input, std::vector<asio::const_buffer>& out)
{
    std::size_t from = 0; // of `input`, what is not yet in `out`
    const auto passed = [&](std::size_t to) {
        if (to > from)
            out.emplace_back(input.data() + from, to - from);
        from = to;
    };
    closingHead_.clear();
    if (lost_ || requests_.raw()) {
        passed(input.size());
        return;
    }
    // Only a head that came in pieces is copied, to be read whole with the next bytes.
    std::string joined;
    std::string_view data = input;
    const auto held = partial_.size(); // of `data`, before `input`
    if (held > 0) {
        joined = std::exchange(partial_, {}).append(input);
        data = joined;
    }
    std::size_t at = 0; // in `data`
    while (at < data.size() && !requests_.raw()) {
        if (requests_.ended()) {
            lost_ = true; // bytes beyond the last answer: the connection is not the host's to lend
            break;
        }
        if (!parser_) {
            const auto asked = requests_.oldestAsked();
            if (!asked) {
                lost_ = true; // bytes no request asked for
                requests_.answersLost();
                break;
            }
            parser_ = std::make_unique<ResponseParser>();
            parser_->header_limit(static_cast<std::uint32_t>(limits::headBytes));
            parser_->body_limit(boost::none);
            parser_->skip(asked->head);
        }
        const bool hadHead = parser_->is_header_done();
        boost::system::error_code ec;
        const auto n = parser_->put(asio::buffer(data.data() + at, data.size() - at), ec);
        if (ec && ec != http::error::need_more) {
            lost_ = true;
            requests_.answersLost();
            break;
        }
        const auto& answer = parser_->get();
        const auto asked = requests_.oldestAsked();
        if (!hadHead && parser_->is_header_done() && at >= held && asked && asked->last && answer.version() == 11
            && answer.keep_alive() && answer.result_int() >= 200) {
            passed(at - held);
            auto closing = answer;
            closing.keep_alive(false);
            closingHead_.clear();
            platform::appendHead(closingHead_, closing);
            out.emplace_back(closingHead_.data(), closingHead_.size());
            from = at - held + n; // the head as received is not passed on
        }
        at += n;
        if (parser_->is_done()) {
            const auto status = answer.result_int();
            const bool keepAlive = answer.version() == 11 && answer.keep_alive();
            parser_.reset();
            requests_.answered(status, keepAlive);
        } else if (ec || n == 0) {
            partial_.assign(data.substr(at));
            break;
        }
    }
    passed(input.size());
}

} // namespace kestrova::gateway
