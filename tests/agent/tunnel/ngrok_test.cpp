// The ngrok agent's configuration file and its local API: the request and reply forms, and the
// exchange itself against a scripted server.
#include "agent/tunnel/ngrok_api.hpp"
#include "agent/tunnel/ngrok_config.hpp"
#include "tests/support/file_access.hpp"
#include "tests/support/scoped_variable.hpp"
#include "tests/support/scripted_http_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace kestrova {
namespace {

using test::ScriptedHttpServer;
using test::ScriptedReply;

TEST(NgrokConfig, TokenIsQuotedSoItCannotAddKeys)
{
    const auto text = ngrokConfigText("abc\"\nweb_addr: 0.0.0.0:80", 4123);
    EXPECT_NE(text.find("authtoken: \"abc\\\"\\nweb_addr: 0.0.0.0:80\"\n"), std::string::npos);
    EXPECT_NE(text.find("\nweb_addr: 127.0.0.1:4123\n"), std::string::npos);
    EXPECT_EQ(text.find("0.0.0.0:80\n"), std::string::npos);
    EXPECT_NE(text.find("log: stdout\n"), std::string::npos);
    EXPECT_NE(text.find("log_format: json\n"), std::string::npos);
}

TEST(NgrokApi, TunnelRequestIsHttpsOnlyWithoutInspection)
{
    const auto body = nlohmann::json::parse(ngrok::tunnelRequestBody("kestrova-1", "127.0.0.1:5000"));
    EXPECT_EQ(body,
        (nlohmann::json{{"name", "kestrova-1"}, {"proto", "http"}, {"addr", "127.0.0.1:5000"}, {"schemes", {"https"}},
            {"inspect", false}}));
}

TEST(NgrokApi, TunnelRepliesAreReadAsCreatedNotReadyOrRefused)
{
    using Kind = ngrok::TunnelReplyKind;
    struct Case {
        const char* name;
        long status;
        const char* body;
        Kind kind;
        const char* url;
    };
    const Case cases[] = {
        {"created", 201, R"({"name":"n","public_url":"https://ab.ngrok.app","proto":"https"})", Kind::created,
            "https://ab.ngrok.app"},
        {"created, trailing slash", 201, R"({"public_url":"https://ab.ngrok.app/"})", Kind::created,
            "https://ab.ngrok.app"},
        {"created but plain http", 201, R"({"public_url":"http://ab.ngrok.app"})", Kind::refused, ""},
        {"created without url", 201, R"({"name":"n"})", Kind::refused, ""},
        {"url of wrong type", 201, R"({"public_url":5})", Kind::refused, ""},
        {"session not established", 503,
            R"({"error_code":104,"status_code":503,"msg":"a successful ngrok tunnel session has not yet been established"})",
            Kind::notReady, ""},
        {"session not ready", 502, R"({"error_code":103,"status_code":502,"msg":"tunnel session not ready yet"})",
            Kind::notReady, ""},
        {"other 503", 503, R"({"error_code":105,"msg":"something else"})", Kind::refused, ""},
        {"other 502", 502, R"({"msg":"bad gateway"})", Kind::refused, ""},
        {"invalid configuration", 400, R"({"error_code":102,"msg":"invalid tunnel configuration"})", Kind::refused, ""},
        {"not JSON", 503, "<html>", Kind::refused, ""},
        {"JSON null", 201, "null", Kind::refused, ""},
    };
    for (const auto& c : cases) {
        const auto reply = ngrok::readTunnelReply({c.status, c.body});
        EXPECT_EQ(reply.kind, c.kind) << c.name;
        EXPECT_EQ(reply.publicURL, c.url) << c.name;
    }
}

TEST(PrivateConfigFile, OnlyTheOwnerCanReadItAndItGoesWithTheObject)
{
    std::filesystem::path file;
    {
        const auto config = PrivateConfigFile::write("authtoken: \"secret\"\n");
        ASSERT_TRUE(config) << config.error().message;
        file = config.value()->path();
        EXPECT_EQ(test::accessOfOthers(file), "");
        EXPECT_EQ(test::accessOfOthers(file.parent_path()), "");
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "authtoken: \"secret\"\n");
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

TEST(NgrokApi, CallsReadStatusAndBodyOfCompleteRepliesOnly)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool reached;
        long status;
        const char* body;
    };
    const Case cases[] = {
        {"created", {.status = 201, .body = R"({"public_url":"https://x"})"}, true, 201,
            R"({"public_url":"https://x"})"},
        {"refused", {.status = 400, .body = "{}"}, true, 400, "{}"},
        {"cut short", {.raw = "HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\n{\"public_url\":"}, false, 0, ""},
    };
    for (const auto& c : cases) {
        ScriptedHttpServer api([&c](const test::RecordedRequest&) { return c.reply; });
        const auto reply = ngrok::callApi("POST", api.baseURL() + "/api/tunnels", R"({"name":"n"})");
        ASSERT_EQ(reply.ok(), c.reached) << c.name;
        if (reply) {
            EXPECT_EQ(reply->status, c.status) << c.name;
            EXPECT_EQ(reply->body, c.body) << c.name;
        }
        const auto requests = api.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].method, "POST") << c.name;
        EXPECT_EQ(requests[0].contentType, "application/json") << c.name;
        EXPECT_EQ(requests[0].body, R"({"name":"n"})") << c.name;
    }
    const auto unreached = ngrok::callApi("GET", test::unreachableURL() + "/api/tunnels", {});
    ASSERT_FALSE(unreached);
    EXPECT_FALSE(unreached.error().message.empty());
}

TEST(NgrokApi, CallsGoStraightToTheAgentPastAnyProxy)
{
    const test::ScopedVariable proxy("http_proxy", test::unreachableURL());
    const test::ScopedVariable noProxy("no_proxy", std::nullopt);
    const test::ScopedVariable noProxyUpper("NO_PROXY", std::nullopt);
    ScriptedHttpServer api([](const test::RecordedRequest&) { return ScriptedReply{.body = "{}"}; });
    const auto reply = ngrok::callApi("DELETE", api.baseURL() + "/api/tunnels/n", {});
    EXPECT_TRUE(reply.ok());
    EXPECT_EQ(api.count("DELETE", "/api/tunnels/n"), 1u);
}

} // namespace
} // namespace kestrova
