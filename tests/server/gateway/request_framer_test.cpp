// A renter's bytes read request by request: which bytes go on to the host, in what form, and
// where a refused head stops them. Split reads, bodies that look like requests, upgrades.
#include "server/gateway/request_framer.hpp"

#include <boost/beast/core/buffers_to_string.hpp>

#include <gtest/gtest.h>

namespace kestrova::gateway {
namespace {

namespace http = boost::beast::http;

// Passes heads whose Host is "a.test"; any other gets a page naming it.
std::optional<std::string> onlyA(const http::request_header<>& head)
{
    if (head[http::field::host] == "a.test")
        return std::nullopt;
    return "refused " + std::string(head[http::field::host]);
}

struct Framed {
    std::string passed; // what went on to the host, in order
    std::string refusal; // empty when none
    std::string answered; // what went back to the renter
    bool ended = false;
    bool reusable = false;
};

// The first request's head is read by a parser of its own, as the connection reads it; the rest
// of `first` and then each of `reads` arrive as separate reads.
Framed frame(const std::string& first, const std::vector<std::string>& reads = {})
{
    auto parser = newRequestParser();
    boost::system::error_code ec;
    const auto headBytes = parser->put(boost::asio::buffer(first), ec);
    EXPECT_TRUE(parser->is_header_done()) << first;
    RequestFramer framer(onlyA, std::move(parser));
    Framed framed;
    std::string pending = first.substr(headBytes);
    for (std::size_t i = 0; i <= reads.size(); ++i) {
        if (i > 0)
            pending += reads[i - 1];
        std::vector<boost::asio::const_buffer> out;
        const auto used = framer.frame(pending, out);
        framed.passed += boost::beast::buffers_to_string(out);
        framer.written();
        pending.erase(0, used);
        if (framer.refusal())
            break;
    }
    framed.refusal = framer.refusal().value_or("");
    return framed;
}

const std::string getA = "GET /a HTTP/1.1\r\nHost: a.test\r\n\r\n";
const std::string getB = "GET /b HTTP/1.1\r\nHost: b.test\r\n\r\n";

std::string post(const std::string& host, const std::string& body)
{
    return "POST /p HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string chunked(const std::string& body)
{
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return "POST /c HTTP/1.1\r\nHost: a.test\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + body
        + "\r\n0\r\n\r\n";
}

TEST(RequestFramer, EveryHeadOnTheConnectionIsChecked)
{
    const struct {
        std::string name;
        std::string first;
        std::vector<std::string> reads;
        std::string passed;
        std::string refusal;
    } cases[] = {
        {"keep-alive, same rental", getA, {getA}, getA + getA, ""},
        {"keep-alive, another rental", getA, {getB, getA}, getA, "refused b.test"},
        {"pipelined, another rental", getA + getB + getA, {}, getA, "refused b.test"},
        {"after a body, another rental", post("a.test", "12345"), {getB}, post("a.test", "12345"), "refused b.test"},
        {"the first body arrives in pieces", "POST /p HTTP/1.1\r\nHost: a.test\r\nContent-Length: 6\r\n\r\nab",
            {"cd", "ef" + getA}, post("a.test", "abcdef") + getA, ""},
        {"a head in pieces goes on whole", getA, {"GET /a HTTP/1.1\r\nHo", "st: a.test\r\n", "\r\n"}, getA + getA, ""},
        {"a head in pieces naming another", getA, {"GET /b HTTP/1.1\r\nHo", "st: b.test\r\n\r\n"}, getA, "refused b.test"},
        {"a length's body that looks like a request", post("a.test", getB), {getA}, post("a.test", getB) + getA, ""},
        {"a chunked body that looks like a request", chunked(getB), {getB}, chunked(getB), "refused b.test"},
        {"a chunked body split inside its size line", chunked("xyz").substr(0, 64), {chunked("xyz").substr(64) + getA},
            chunked("xyz") + getA, ""},
        {"nothing after an upgrade before its answer", "GET /ws HTTP/1.1\r\nHost: a.test\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n",
            {getB}, "GET /ws HTTP/1.1\r\nHost: a.test\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        const auto framed = frame(c.first, c.reads);
        EXPECT_EQ(framed.passed, c.passed) << c.name;
        EXPECT_EQ(framed.refusal, c.refusal) << c.name;
    }
}

TEST(RequestFramer, WhereReadsSplitTheBytesChangesNothing)
{
    // Bodies of both kinds, one carrying a request for another rental as data, then such a request.
    const std::string later = post("a.test", getB) + chunked(getB) + getA
        + "POST /c HTTP/1.1\r\nHost: a.test\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nab\r\n0\r\nT: 1\r\n\r\n" + getB
        + getA;
    const auto whole = frame(getA, {later});
    ASSERT_EQ(whole.refusal, "refused b.test");
    for (std::size_t at = 1; at < later.size(); ++at) {
        const auto split = frame(getA, {later.substr(0, at), later.substr(at)});
        ASSERT_EQ(split.passed, whole.passed) << "split at " << at;
        ASSERT_EQ(split.refusal, whole.refusal) << "split at " << at;
    }
}

TEST(RequestFramer, ABodyOfManySmallChunksGoesOnInOnePiece)
{
    std::string chunks;
    for (int i = 0; i < 500; ++i)
        chunks += "1\r\nx\r\n";
    const std::string upload = "POST /c HTTP/1.1\r\nHost: a.test\r\nTransfer-Encoding: chunked\r\n\r\n";
    auto parser = newRequestParser();
    boost::system::error_code ec;
    parser->put(boost::asio::buffer(upload), ec);
    RequestFramer framer(onlyA, std::move(parser));
    const std::string body = chunks + "0\r\n\r\n";
    std::vector<boost::asio::const_buffer> out;
    EXPECT_EQ(framer.frame(body, out), body.size());
    ASSERT_EQ(out.size(), 2u) << "the head, then the body whole";
    EXPECT_EQ(boost::beast::buffers_to_string(out), upload + body);
}

// Requests and the host's answers in turn: each step's renter bytes, then the host's.
struct Turn {
    std::string renter;
    std::string host;
};

Framed converse(const std::vector<Turn>& turns)
{
    auto parser = newRequestParser();
    boost::system::error_code ec;
    parser->put(boost::asio::buffer(getA), ec);
    RequestFramer framer(onlyA, std::move(parser));
    ResponseFramer answers(framer);
    Framed framed;
    std::string pending;
    for (const auto& turn : turns) {
        pending += turn.renter;
        std::vector<boost::asio::const_buffer> out;
        const auto used = framer.frame(pending, out);
        framed.passed += boost::beast::buffers_to_string(out);
        framer.written();
        pending.erase(0, used);
        std::vector<boost::asio::const_buffer> back;
        answers.observe(turn.host, back);
        framed.answered += boost::beast::buffers_to_string(back);
    }
    framed.refusal = framer.refusal().value_or("");
    framed.ended = framer.ended();
    framed.reusable = framer.reusable() && answers.clean();
    return framed;
}

const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
const std::string upgradeA = "GET /ws HTTP/1.1\r\nHost: a.test\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n";

TEST(RequestFramer, OnlyASwitchOfProtocolsLetsBytesPassUnread)
{
    const struct {
        std::string name;
        std::vector<Turn> turns;
        std::string passed; // after the first request
        std::string refusal;
    } cases[] = {
        {"switched", {{"", ok}, {upgradeA + "frame", ""}, {"", "HTTP/1.1 101 Switching Protocols\r\n\r\n"}, {getB, ""}},
            upgradeA + "frame" + getB, ""},
        {"refused, then a request for another rental", {{"", ok}, {upgradeA, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
            {getB, ""}}, upgradeA, "refused b.test"},
        {"nothing goes on before the answer", {{upgradeA + getA, ok}, {getA, ""}}, upgradeA, ""},
        {"the answer's head in pieces", {{upgradeA, ok + "HTTP/1.1 40"}, {"", "0 Nope\r\nContent-Length: 0\r\n\r\n"}, {getB, ""}},
            upgradeA, "refused b.test"},
        {"an answer after an interim one", {{upgradeA, ok + "HTTP/1.1 100 Continue\r\n\r\n"},
            {getA, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, {getA, ""}}, upgradeA + getA + getA, ""},
        {"a HEAD's answer has no body", {{"HEAD /h HTTP/1.1\r\nHost: a.test\r\n\r\n" + upgradeA,
            ok + "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"}, {"", "HTTP/1.1 101 Switching Protocols\r\n\r\n"}, {getB, ""}},
            "HEAD /h HTTP/1.1\r\nHost: a.test\r\n\r\n" + upgradeA + getB, ""},
        {"a switch nobody asked for", {{"", "HTTP/1.1 101 Switching Protocols\r\n\r\n"}, {getA, ""}}, "",
            "HTTP/1.1 502"},
        {"answers that are not HTTP", {{"", "garbage\r\n\r\n"}, {getA, ""}}, "", "HTTP/1.1 502"},
    };
    for (const auto& c : cases) {
        const auto framed = converse(c.turns);
        EXPECT_EQ(framed.passed, getA + c.passed) << c.name;
        if (c.refusal.empty()) {
            EXPECT_EQ(framed.refusal, "") << c.name;
        } else {
            EXPECT_TRUE(framed.refusal.starts_with(c.refusal)) << c.name << ": " << framed.refusal.substr(0, 40);
        }
    }
}

TEST(RequestFramer, TheLastRequestsAnswerEndsTheRentersConnectionAndLeavesTheHostsOpen)
{
    const std::string last = "GET /x HTTP/1.1\r\nHost: a.test\r\nConnection: close\r\n\r\n";
    const std::string closing = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    const struct {
        std::string name;
        std::vector<Turn> turns;
        std::string passed; // after the first request
        std::string answered;
        bool ended;
        bool reusable;
    } cases[] = {
        {"kept", {{"", ok}, {last, ok}}, "GET /x HTTP/1.1\r\nHost: a.test\r\n\r\n", ok + closing, true, true},
        {"answered in pieces", {{last, ok + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\no"}, {"", "k"}},
            "GET /x HTTP/1.1\r\nHost: a.test\r\n\r\n", ok + closing, true, true},
        {"nothing goes on after it", {{last + getA, ok + ok}}, "GET /x HTTP/1.1\r\nHost: a.test\r\n\r\n", ok + closing, true,
            true},
        {"the host closes too", {{last, ok + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"}},
            "GET /x HTTP/1.1\r\nHost: a.test\r\n\r\n", ok + closing, true, false},
        {"the host sends more than its answer", {{last, ok + ok + "x"}}, "GET /x HTTP/1.1\r\nHost: a.test\r\n\r\n",
            ok + closing + "x", true, false},
        {"not yet answered", {{last, ok}}, "GET /x HTTP/1.1\r\nHost: a.test\r\n\r\n", ok, false, false},
        {"answered before its body went on", {{"POST /p HTTP/1.1\r\nHost: a.test\r\nConnection: close\r\nContent-Length: 9\r\n\r\nabc",
            ok + "HTTP/1.1 413 Too Large\r\nContent-Length: 0\r\n\r\n"}},
            "POST /p HTTP/1.1\r\nHost: a.test\r\nContent-Length: 9\r\n\r\nabc",
            ok + "HTTP/1.1 413 Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true, false},
        {"an HTTP/1.0 request goes on as it came", {{"GET /x HTTP/1.0\r\nHost: a.test\r\n\r\n", ok + ok}},
            "GET /x HTTP/1.0\r\nHost: a.test\r\n\r\n", ok + closing, true, false},
    };
    for (const auto& c : cases) {
        const auto framed = converse(c.turns);
        EXPECT_EQ(framed.passed, getA + c.passed) << c.name;
        EXPECT_EQ(framed.answered, c.answered) << c.name;
        EXPECT_EQ(framed.ended, c.ended) << c.name;
        EXPECT_EQ(framed.reusable, c.reusable) << c.name;
        EXPECT_EQ(framed.refusal, "") << c.name;
    }
}

TEST(RequestFramer, ALaterHeadThatIsNotHTTPOrTooLargeIsRefused)
{
    const struct {
        std::string name;
        std::string later;
        std::string passed; // after the first request
        std::string status;
    } cases[] = {
        {"garbage", "\x16\x03\x01\x02\x00\r\n\r\n", "", "HTTP/1.1 400"},
        {"a bad chunk size", "POST /c HTTP/1.1\r\nHost: a.test\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
            "POST /c HTTP/1.1\r\nHost: a.test\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400"},
        {"an oversized head", "GET /a HTTP/1.1\r\nHost: a.test\r\nCookie: " + std::string(70 * 1024, 'c') + "\r\n\r\n", "",
            "HTTP/1.1 431"},
    };
    for (const auto& c : cases) {
        const auto framed = frame(getA, {c.later});
        EXPECT_EQ(framed.passed, getA + c.passed) << c.name;
        EXPECT_TRUE(framed.refusal.starts_with(c.status)) << c.name << ": " << framed.refusal.substr(0, 40);
    }
}

TEST(RequestFramer, TheHeadGoesOnAsTheGatewayReadIt)
{
    // Whitespace the parser accepts around a value is not passed on for the host to read otherwise.
    const auto framed = frame(getA, {"GET /a HTTP/1.1\r\nHost:   a.test  \r\nX-A:\tb\r\n\r\n"});
    EXPECT_EQ(framed.passed, getA + "GET /a HTTP/1.1\r\nHost: a.test\r\nX-A: b\r\n\r\n");
}

} // namespace
} // namespace kestrova::gateway
