// Pure pieces of the workspace endpoint: the address form, the agent's configuration text and
// its API replies.
#include "agent/endpoint/workspace_address.hpp"
#include "agent/tunnel/ngrok_api.hpp"
#include "agent/tunnel/ngrok_config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova {
namespace {

TEST(WorkspaceAddress, CarriesThePercentEncodedToken)
{
    EXPECT_EQ(workspaceAddress("https://ab12.ngrok.app", "Zx9_-.~"), "https://ab12.ngrok.app/?token=Zx9_-.~");
    EXPECT_EQ(workspaceAddress("https://ab12.ngrok.app/", "a b&c=d/é"),
        "https://ab12.ngrok.app/?token=a%20b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(workspaceAddress("http://127.0.0.1:4000", ""), "http://127.0.0.1:4000/?token=");
}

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
        const auto reply = ngrok::readTunnelReply({true, c.status, c.body});
        EXPECT_EQ(reply.kind, c.kind) << c.name;
        EXPECT_EQ(reply.publicURL, c.url) << c.name;
    }
}

} // namespace
} // namespace kestrova
