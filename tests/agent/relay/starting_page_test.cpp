// The starting page: which failed requests get it instead of the 502, and what it says over time.
#include "agent/relay/starting_page.hpp"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <regex>

namespace kestrova::relay {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

const std::string starting = "Your workspace is starting…";
const std::string notStarted = "Your workspace has not started";

http::request_header<> request(http::verb method, const char* accept)
{
    http::request_header<> head;
    head.method(method);
    head.target("/?token=abc");
    head.version(11);
    if (accept)
        head.set(http::field::accept, accept);
    return head;
}

TEST(StartingPage, OnlyABrowsersPageLoadOnARefusedConnectionGetsIt)
{
    const auto refused = make_error_code(boost::asio::error::connection_refused);
    const struct {
        const char* name;
        http::verb method;
        const char* accept;
        boost::beast::error_code error;
        bool page;
    } cases[] = {
        {"browser navigation", http::verb::get, "text/html,application/xhtml+xml,*/*;q=0.8", refused, true},
        {"html alone", http::verb::get, "text/html", refused, true},
        {"script fetch", http::verb::get, "application/json", refused, false},
        {"anything", http::verb::get, "*/*", refused, false},
        {"no accept", http::verb::get, nullptr, refused, false},
        {"form post", http::verb::post, "text/html", refused, false},
        {"head", http::verb::head, "text/html", refused, false},
        {"target unreachable", http::verb::get, "text/html", make_error_code(boost::asio::error::timed_out), false},
        {"name unknown", http::verb::get, "text/html", make_error_code(boost::asio::error::host_not_found), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(startingPage(request(c.method, c.accept), c.error, 1s).has_value(), c.page) << c.name;
}

TEST(StartingPage, RefreshesItselfAndTurnsHonestAfterTwoMinutes)
{
    const auto refused = make_error_code(boost::asio::error::connection_refused);
    const struct {
        std::chrono::steady_clock::duration waited;
        const std::string& heading;
        bool mentionsBilling;
    } cases[] = {{0s, starting, false}, {119s, starting, false}, {120s, notStarted, true}, {1h, notStarted, true}};
    for (const auto& c : cases) {
        const auto page = startingPage(request(http::verb::get, "text/html"), refused, c.waited);
        ASSERT_TRUE(page);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(c.waited).count();
        EXPECT_EQ(page->result(), http::status::service_unavailable) << seconds;
        EXPECT_EQ(page->at(http::field::retry_after), "3");
        EXPECT_EQ(page->at(http::field::content_type), "text/html; charset=utf-8");
        EXPECT_EQ(page->at(http::field::content_length), std::to_string(page->body().size()));
        const std::string& body = page->body();
        EXPECT_NE(body.find("<h1>" + c.heading + "</h1>"), std::string::npos) << seconds << ": " << body;
        EXPECT_NE(body.find(R"(<meta http-equiv="refresh" content="3">)"), std::string::npos);
        EXPECT_EQ(body.find("ends its billing") != std::string::npos, c.mentionsBilling) << seconds;
        // Nothing is loaded from elsewhere: no links, sources, imports or addresses.
        EXPECT_FALSE(std::regex_search(body, std::regex(R"((src|href)\s*=|url\(|@import|https?:|//[a-z])"))) << body;
    }
}

} // namespace
} // namespace kestrova::relay
