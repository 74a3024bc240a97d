// The gateway's reading of a renter's head: what may pass on to a host and which rental a Host names.
#include "server/gateway/head_checks.hpp"

#include <boost/beast/http/message.hpp>

#include <gtest/gtest.h>

namespace kestrova::gateway {
namespace {

namespace http = boost::beast::http;

const std::string id = "0123456789abcdefghijklmnop";

TEST(HeadChecks, AHostNamesARentalOnlyUnderTheGatewaysName)
{
    const struct {
        std::string host;
        std::optional<std::string> addressID;
    } cases[] = {
        {id + ".gw.example.com", id},
        {id + ".GW.Example.COM:443", id},
        {id + ".gw.example.com.", id},
        {"0123456789ABCDEFGHIJKLMNOP.gw.example.com", id},
        {"gw.example.com", std::nullopt},
        {id + ".gw.example.com.evil.example", std::nullopt},
        {id + "gw.example.com", std::nullopt},
        {"x." + id + ".gw.example.com", std::nullopt},
        {id.substr(1) + ".gw.example.com", std::nullopt},
        {id.substr(1) + "-.gw.example.com", std::nullopt},
        {"[::1]:443", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(addressIDOfHost(c.host, "gw.example.com"), c.addressID) << c.host;
    EXPECT_TRUE(isGatewayHost("GW.example.com:8443", "gw.example.com"));
    EXPECT_FALSE(isGatewayHost(id + ".gw.example.com", "gw.example.com"));
}

TEST(HeadChecks, OnlyOneUnambiguousBodyLengthPasses)
{
    const struct {
        std::vector<std::pair<std::string, std::string>> fields;
        bool passes;
    } cases[] = {
        {{{"Host", "h"}}, true},
        {{{"Host", "h"}, {"Content-Length", "5"}}, true},
        {{{"Host", "h"}, {"Transfer-Encoding", "Chunked"}}, true},
        {{{"Host", "h"}, {"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, false},
        {{{"Host", "h"}, {"Content-Length", "5"}, {"Content-Length", "5"}}, false},
        {{{"Host", "h"}, {"Transfer-Encoding", "gzip, chunked"}}, false},
        {{{"Host", "h"}, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, false},
        {{}, false},
        {{{"Host", "h"}, {"Host", "h"}}, false},
    };
    for (const auto& c : cases) {
        http::request_header<> head;
        head.target("/");
        std::string shown;
        for (const auto& [name, value] : c.fields) {
            head.insert(name, value);
            shown += name + ": " + value + "; ";
        }
        EXPECT_EQ(!headProblem(head).has_value(), c.passes) << shown;
    }
}

TEST(HeadChecks, OnlyATargetThatIsAPathPasses)
{
    const struct {
        std::string target;
        bool passes;
    } cases[] = {
        {"/api/kernels?x=1", true},
        {"*", true},
        {"http://other.example/api", false},
        {"other.example:443", false},
        {"", false},
    };
    for (const auto& c : cases) {
        http::request_header<> head;
        head.insert("Host", "h");
        head.target(c.target);
        EXPECT_EQ(!headProblem(head).has_value(), c.passes) << c.target;
    }
}

} // namespace
} // namespace kestrova::gateway
