// The relay and the gateway write heads themselves, in one piece: what they write must be what
// Beast's serializer writes for the same head, byte for byte.
#include "platform/http_head_text.hpp"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kestrova::platform {
namespace {

namespace http = boost::beast::http;

using Fields = std::vector<std::pair<std::string, std::string>>;

template<bool isRequest> std::string beastText(const http::header<isRequest>& head)
{
    http::message<isRequest, http::empty_body> message{head};
    http::serializer<isRequest, http::empty_body> serializer{message};
    serializer.split(true);
    std::string text;
    boost::beast::error_code error;
    while (!serializer.is_header_done() && !error) {
        serializer.next(error, [&](boost::beast::error_code&, const auto& buffers) {
            text += boost::beast::buffers_to_string(buffers);
            serializer.consume(boost::asio::buffer_size(buffers));
        });
    }
    EXPECT_FALSE(error) << error.message();
    return text;
}

template<bool isRequest> std::string ourText(const http::header<isRequest>& head)
{
    std::string text;
    appendHead(text, head);
    return text;
}

void addFields(http::fields& head, const Fields& fields)
{
    for (const auto& [name, value] : fields)
        head.insert(name, value);
}

const Fields someFields = {{"Host", "ws.example"}, {"X-Custom-Name", "a, b"}, {"Cookie", "a=1"},
    {"Cookie", "b=2"}, {"Empty", ""}};

TEST(HeadText, RequestHeadsAreWhatBeastWrites)
{
    struct Case {
        const char* method;
        const char* target;
        unsigned version;
        Fields fields;
    };
    const Case cases[] = {
        {"GET", "/", 11, {}},
        {"POST", "/api/contents?x=1&y=%20", 11, someFields},
        {"PROPFIND", "/dav", 10, someFields}, // a method Beast knows by name
        {"BREW", "/pot", 11, {{"Host", "h"}}}, // one it does not
        {"OPTIONS", "*", 11, {{"Host", "h"}}},
    };
    for (const auto& c : cases) {
        http::request_header<> head;
        head.method_string(c.method);
        head.target(c.target);
        head.version(c.version);
        addFields(head, c.fields);
        EXPECT_EQ(ourText(head), beastText(head)) << c.method << " " << c.target;
    }
}

TEST(HeadText, ResponseHeadsAreWhatBeastWrites)
{
    struct Case {
        unsigned status;
        const char* reason; // empty: none given, so the usual one
        unsigned version;
        Fields fields;
    };
    const Case cases[] = {
        {200, "", 11, {}},
        {200, "Fine Thanks", 11, someFields},
        {404, "", 10, someFields},
        {101, "", 11, {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}}},
        {599, "Edge", 11, {}},
        {299, "", 11, {}}, // no usual reason for it
    };
    for (const auto& c : cases) {
        http::response_header<> head;
        head.result(c.status);
        head.reason(c.reason);
        head.version(c.version);
        addFields(head, c.fields);
        EXPECT_EQ(ourText(head), beastText(head)) << c.status;
    }
}

TEST(HeadText, FieldsGoOnAsTheyCameInTheirOrderAndCase)
{
    http::request_header<> head;
    head.method(http::verb::post);
    head.target("/api/kernels?x=1");
    head.version(11);
    head.insert("Host", "h");
    head.insert("X-Custom", "a b");
    head.insert("host-ish", "c");
    EXPECT_EQ(ourText(head), "POST /api/kernels?x=1 HTTP/1.1\r\nHost: h\r\nX-Custom: a b\r\nhost-ish: c\r\n\r\n");
}

TEST(HeadText, AppendsAfterWhatTheBufferHolds)
{
    http::response_header<> head;
    head.result(http::status::no_content);
    head.set(http::field::server, "x");
    std::string text = "earlier bytes";
    appendHead(text, head);
    EXPECT_EQ(text, "earlier bytesHTTP/1.1 204 No Content\r\nServer: x\r\n\r\n");
}

} // namespace
} // namespace kestrova::platform
