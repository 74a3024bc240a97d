#include "backend/marketplace_client.hpp"

#include "tests/support/scripted_http_server.hpp"

#include <gtest/gtest.h>

#include <future>

namespace kestrova::backend {
namespace {

using namespace std::chrono_literals;
using test::always;
using test::RecordedRequest;
using test::ScriptedHttpServer;
using test::ScriptedReply;

const Registration sample{.hostID = "uid-1", .gpuName = "RTX Test", .vramGb = 12, .hourlyRate = "49.5"};

TEST(MarketplaceClient, RegisterPostsTheBodyAsJson)
{
    ScriptedHttpServer server(always({.body = R"({"machine_id":"m-1"})"}));
    EXPECT_TRUE(MarketplaceClient(server.baseURL()).registerMachine(sample));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/machines/register");
    EXPECT_EQ(requests[0].contentType, "application/json");
    EXPECT_EQ(requests[0].body, R"({"host_id":"uid-1","gpu_name":"RTX Test","vram_gb":12,"hourly_rate":49.5})");
    EXPECT_EQ(requests[0].headers.find("Authorization"), std::string::npos);
}

TEST(MarketplaceClient, RegisterReadsMachineIDWhateverTheStatus)
{
    const struct {
        const char* name;
        ScriptedReply reply;
        std::optional<std::string> machineID;
        std::string machineToken;
    } cases[] = {
        {"ok", {.body = R"({"machine_id":"m-1"})"}, "m-1", ""},
        {"with token", {.body = R"({"machine_id":"m-1","machine_token":"t-1"})"}, "m-1", "t-1"},
        {"token not a string", {.body = R"({"machine_id":"m-1","machine_token":["t-1"]})"}, "m-1", ""},
        {"server error with id", {.status = 500, .body = R"({"machine_id":"m-2"})"}, "m-2", ""},
        {"not json", {.body = "Service Unavailable"}, std::nullopt, ""},
        {"json null", {.body = "null"}, std::nullopt, ""},
        {"missing", {.body = R"({"id":"m-1"})"}, std::nullopt, ""},
        {"not a string", {.body = R"({"machine_id":17})"}, std::nullopt, ""},
        {"body cut short",
            {.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                    "100\r\n\r\n{\"machine_id\":\"m-9\"}"},
            "m-9", ""},
    };
    for (const auto& c : cases) {
        ScriptedHttpServer server(always(c.reply));
        const auto registered = MarketplaceClient(server.baseURL()).registerMachine(sample);
        ASSERT_EQ(registered.ok(), c.machineID.has_value()) << c.name;
        if (registered) {
            EXPECT_EQ(registered->id, c.machineID) << c.name;
            EXPECT_EQ(registered->token, c.machineToken) << c.name;
        } else
            EXPECT_EQ(registered.error().kind, ErrorKind::failed) << c.name << ": the backend was reached";
    }
}

TEST(MarketplaceClient, RegistrationKeepsTheGatewayTheMarketplaceGave)
{
    const struct {
        std::string body;
        std::string gateway;
    } cases[] = {
        {R"({"machine_id":"m-1","machine_token":"t","gateway":"https://gw1.example.com"})", "https://gw1.example.com"},
        {R"({"machine_id":"m-1","machine_token":"t"})", ""},
        {R"({"machine_id":"m-1","machine_token":"t","gateway":7})", ""},
    };
    for (const auto& c : cases) {
        ScriptedHttpServer server(always({.body = c.body}));
        const auto registered = MarketplaceClient(server.baseURL()).registerMachine(sample);
        ASSERT_TRUE(registered) << c.body;
        EXPECT_EQ(registered->gateway, c.gateway) << c.body;
    }
}

TEST(MarketplaceClient, RegisterWithoutAServerIsNotReached)
{
    const auto registered = MarketplaceClient(test::unreachableURL()).registerMachine(sample);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().kind, ErrorKind::unavailable);
    EXPECT_NE(registered.error().message, "") << "a refused connection says so";
}

TEST(MarketplaceClient, ARefusedRegistrationSaysWhy)
{
    const struct {
        ScriptedReply reply;
        std::string reason;
    } cases[] = {
        {{.status = 400, .body = R"({"error":"Invalid price"})"}, "HTTP 400: Invalid price"},
        {{.status = 500, .body = "Internal Server Error"}, "HTTP 500"},
        {{.body = R"({"machine_id":null})"}, "HTTP 200"},
    };
    for (const auto& c : cases) {
        ScriptedHttpServer server(always(c.reply));
        const auto registered = MarketplaceClient(server.baseURL()).registerMachine(sample);
        ASSERT_FALSE(registered) << c.reply.body;
        EXPECT_EQ(registered.error().message, c.reason) << c.reply.body;
    }
}

TEST(MarketplaceClient, RegisterRefusesARateThatWouldBreakTheBody)
{
    ScriptedHttpServer server(always({.body = R"({"machine_id":"m-1"})"}));
    Registration bad = sample;
    bad.hourlyRate = R"(1,"vram_gb":999)";
    const auto registered = MarketplaceClient(server.baseURL()).registerMachine(bad);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().kind, ErrorKind::badRequest);
    EXPECT_TRUE(server.requests().empty());
}

TEST(MarketplaceClient, RegisterHasNoTimeLimit)
{
    ScriptedHttpServer server(always({.body = R"({"machine_id":"m-late"})", .delay = 6s}));
    EXPECT_EQ(MarketplaceClient(server.baseURL()).registerMachine(sample).valueOr(MachineCredentials{}).id, "m-late");
}

TEST(MarketplaceClient, RegistrationAndStatusGiveUpOnASilentPeerButNotOnASlowOne)
{
    ScriptedHttpServer silent(always({.never = true}));
    const MarketplaceClient deaf(silent.baseURL(), 1s);
    auto registration = std::async(std::launch::async, [&] { return deaf.registerMachine(sample); });
    auto status = std::async(std::launch::async, [&] { return deaf.machineStatus({"m-1"}); });
    ASSERT_EQ(registration.wait_for(20s), std::future_status::ready) << "a silent backend holds the registration";
    ASSERT_EQ(status.wait_for(20s), std::future_status::ready) << "a silent backend holds the watcher";
    EXPECT_EQ(registration.get().error().kind, ErrorKind::unavailable);
    EXPECT_EQ(status.get().error().kind, ErrorKind::unavailable);

    // Each reply body takes about four seconds, a byte every 40 ms (the padding makes it long).
    const std::string padding = R"(,"padding":")" + std::string(80, ' ') + "\"}";
    ScriptedHttpServer slow([padding](const RecordedRequest& request) {
        return ScriptedReply{
            .body = (request.method == "POST" ? R"({"machine_id":"m-slow")" : R"({"status":"rented")") + padding,
            .trickle = 40ms};
    });
    const MarketplaceClient patient(slow.baseURL(), 1s);
    EXPECT_EQ(patient.registerMachine(sample).valueOr(MachineCredentials{}).id, "m-slow");
    EXPECT_EQ(patient.machineStatus({"m-slow"}).valueOr(""), "rented");
}

TEST(MarketplaceClient, TheMachineTokenGoesWithTheMachinesRequestsOnly)
{
    for (const std::string token : {"mt-1", ""}) {
        ScriptedHttpServer server(always({.body = R"({"machine_id":"m-1","status":"available"})"}));
        const MarketplaceClient client(server.baseURL());
        (void)client.registerMachine(sample);
        (void)client.removeMachine({"m-1", token});
        (void)client.machineStatus({"m-1", token});
        (void)client.reportURL({"m-1", token}, "https://a.example/");
        (void)client.pauseMachine({"m-1", token}, true);
        (void)client.reportActivity({"m-1", token}, "2027-01-15T08:00:00Z");
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 6u);
        EXPECT_EQ(requests[0].headers.find("Authorization"), std::string::npos) << "registration has no token yet";
        for (size_t i = 1; i < requests.size(); ++i) {
            if (token.empty())
                EXPECT_EQ(requests[i].headers.find("Authorization"), std::string::npos) << requests[i].target;
            else
                EXPECT_NE(requests[i].headers.find("Authorization: Bearer " + token + "\n"), std::string::npos)
                    << requests[i].target;
            EXPECT_EQ(requests[i].body.find("mt-1"), std::string::npos);
        }
    }
}

TEST(MarketplaceClient, MachineIDIsOnePathSegment)
{
    ScriptedHttpServer server(always({.body = R"({"status":"available"})"}));
    const MarketplaceClient client(server.baseURL());
    (void)client.removeMachine({"../users/balance?x=#"});
    (void)client.machineStatus({"a/b"});
    (void)client.machineStatus({".."});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].target, "/api/machines/..%2Fusers%2Fbalance%3Fx%3D%23");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/api/machines/a%2Fb/status");
    EXPECT_EQ(requests[2].target, "/api/machines/%2E%2E/status");
}

TEST(MarketplaceClient, AWaitingStatusRequestSaysWhatItKnowsAndHowLongToWait)
{
    ScriptedHttpServer server(always({.body = R"({"status":"rented"})"}));
    const MarketplaceClient client(server.baseURL());
    EXPECT_EQ(client.machineStatus({"m-1"}, {}, StatusWait{"available", std::chrono::seconds(20)}).value(), "rented");
    (void)client.machineStatus({"m-1"}, {}, StatusWait{"a b&c", std::chrono::seconds(1)});
    (void)client.machineStatus({"m-1"});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/api/machines/m-1/status?wait=20&known=available");
    EXPECT_EQ(requests[1].target, "/api/machines/m-1/status?wait=1&known=a%20b%26c");
    EXPECT_EQ(requests[2].target, "/api/machines/m-1/status") << "no wait asked, none sent";
}

TEST(MarketplaceClient, RemovalGivesUpAfterFiveSeconds)
{
    ScriptedHttpServer server(always({.never = true}));
    const MarketplaceClient client(server.baseURL());
    const auto began = std::chrono::steady_clock::now();
    auto removal = std::async(std::launch::async, [&] { return client.removeMachine({"m-1"}); });
    ASSERT_EQ(removal.wait_for(30s), std::future_status::ready) << "the removal has no time limit";
    EXPECT_GE(std::chrono::steady_clock::now() - began, 4s) << "the removal gave up too early";
    EXPECT_EQ(removal.get().error().kind, ErrorKind::unavailable);
    EXPECT_EQ(server.count("DELETE", "/api/machines/m-1"), 1u);
}

TEST(MarketplaceClient, StatusReadsOnlyAStringStatus)
{
    const struct {
        ScriptedReply reply;
        std::optional<std::string> status;
    } cases[] = {
        {{.body = R"({"status":"rented"})"}, "rented"},
        {{.status = 503, .body = R"({"status":"available"})"}, "available"},
        {{.body = R"({"status":"Rented"})"}, "Rented"},
        {{.body = R"({"status":null})"}, std::nullopt},
        {{.body = R"({"status":1})"}, std::nullopt},
        {{.body = "rented"}, std::nullopt},
        {{.body = ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        ScriptedHttpServer server(always(c.reply));
        const auto status = MarketplaceClient(server.baseURL()).machineStatus({"m-1"});
        EXPECT_EQ(status ? std::optional(*status) : std::nullopt, c.status) << c.reply.body;
    }
    const auto unreachable = MarketplaceClient(test::unreachableURL()).machineStatus({"m-1"});
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, ErrorKind::unavailable);
}

TEST(MarketplaceClient, ReportURLPostsMachineAndAddress)
{
    ScriptedHttpServer server(always({.body = "{}"}));
    EXPECT_FALSE(MarketplaceClient(server.baseURL()).reportURL({"m-1"}, "https://a.example/?token=abc"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/machines/set-url");
    EXPECT_EQ(requests[0].contentType, "application/json");
    EXPECT_EQ(requests[0].body, R"({"machine_id":"m-1","url":"https://a.example/?token=abc"})");
}

TEST(MarketplaceClient, ReportActivityPostsMachineAndLastActivityWithinTenSeconds)
{
    ScriptedHttpServer server(always({.body = R"({"success":true,"recorded":false})"}));
    EXPECT_TRUE(MarketplaceClient(server.baseURL()).reportActivity({"m-1", "mt-1"}, "2027-01-15T08:00:00.123456Z"))
        << "a time the backend ignored was still taken";
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/machines/activity");
    EXPECT_EQ(requests[0].contentType, "application/json");
    EXPECT_EQ(requests[0].body, R"({"machine_id":"m-1","last_activity":"2027-01-15T08:00:00.123456Z"})");

    // The next report comes a minute later: one that hangs is given up.
    ScriptedHttpServer silent(always({.never = true}));
    const auto began = std::chrono::steady_clock::now();
    const auto report = MarketplaceClient(silent.baseURL()).reportActivity({"m-1", "mt-1"}, "2027-01-15T08:00:00Z");
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_FALSE(report);
    EXPECT_GE(took, 9s);
    EXPECT_LT(took, 20s);
}

TEST(MarketplaceClient, AReportIsTakenWhenTheReplySaysSuccess)
{
    const struct {
        ScriptedReply reply;
        bool taken;
        std::string reason; // how it ends
    } cases[] = {
        {{.body = R"({"success":true})"}, true, ""},
        {{.status = 500, .body = R"({"error":"Storage error"})"}, false, "HTTP 500: Storage error"},
        {{.status = 409, .body = R"({"error":"The machine has no running rental"})"}, false,
            "HTTP 409: The machine has no running rental"},
        {{.status = 502, .body = "<html>Bad Gateway</html>"}, false, "HTTP 502"},
        {{.body = R"({"success":"yes"})"}, false, "HTTP 200"},
        {{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"success\":true"}, false, " after HTTP 200"},
    };
    for (const auto& c : cases) {
        ScriptedHttpServer server(always(c.reply));
        const auto report = MarketplaceClient(server.baseURL()).reportURL({"m-1", "mt-1"}, "https://a.example/");
        EXPECT_EQ(report.ok(), c.taken) << c.reply.status << " " << c.reply.body << c.reply.raw;
        if (!report) {
            EXPECT_EQ(report.error().kind, ErrorKind::failed);
            EXPECT_TRUE(report.error().message.ends_with(c.reason)) << report.error().message;
        }
    }
    const auto unreachable = MarketplaceClient(test::unreachableURL()).reportURL({"m-1", "mt-1"}, "https://a.example/");
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, ErrorKind::unavailable);
    EXPECT_NE(unreachable.error().message, "") << "a refused connection says so";
}

TEST(MarketplaceClient, APauseSaysWhichWayAndIsTakenWhenTheReplySaysSuccess)
{
    const struct {
        ScriptedReply reply;
        std::optional<std::string> refusal; // how it ends; empty: taken
    } cases[] = {
        {{.body = R"({"success":true})"}, std::nullopt},
        {{.status = 500, .body = R"({"error":"Storage error"})"}, "HTTP 500: Storage error"},
        {{.status = 401, .body = R"({"error":"This request needs the machine's own token"})"},
            "HTTP 401: This request needs the machine's own token"},
        {{.body = R"({"success":"yes"})"}, "HTTP 200"},
        {{.status = 502, .body = "<html>Bad Gateway</html>"}, "HTTP 502"},
    };
    for (const auto& c : cases) {
        ScriptedHttpServer server(always(c.reply));
        const auto taken = MarketplaceClient(server.baseURL()).pauseMachine({"m-1", "mt-1"}, false);
        EXPECT_EQ(taken.ok(), !c.refusal.has_value()) << c.reply.status << " " << c.reply.body;
        if (!taken && c.refusal) {
            EXPECT_TRUE(taken.error().message.ends_with(*c.refusal)) << taken.error().message;
        }
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/api/machines/pause");
        EXPECT_EQ(requests[0].contentType, "application/json");
        EXPECT_EQ(requests[0].body, R"({"machine_id":"m-1","paused":false})");
    }
    const auto unreachable = MarketplaceClient(test::unreachableURL()).pauseMachine({"m-1", "mt-1"}, true);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, ErrorKind::unavailable);
    EXPECT_NE(unreachable.error().message, "") << "a refused connection says so";
}

TEST(MarketplaceClient, StopTokenEndsAnUnansweredRequest)
{
    ScriptedHttpServer server(always({.never = true}));
    const MarketplaceClient client(server.baseURL());
    std::stop_source stop;
    auto report = std::async(
        std::launch::async, [&] { return client.reportURL({"m-1"}, "https://a.example/", stop.get_token()); });
    auto status = std::async(std::launch::async, [&] { return client.machineStatus({"m-1"}, stop.get_token()); });
    ASSERT_TRUE(server.waitFor([](const auto& requests) { return requests.size() == 2; }));
    EXPECT_EQ(report.wait_for(1500ms), std::future_status::timeout) << "ended before it was stopped";
    stop.request_stop();
    ASSERT_EQ(report.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(status.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(report.get().error().kind, ErrorKind::stopped);
    EXPECT_EQ(status.get().error().kind, ErrorKind::stopped);
}

} // namespace
} // namespace kestrova::backend
