// What every request has alike, whichever call sends it: the idle limit, the stop token, and
// a token kept out of what people read.
#include "tests/backend/client_operations.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

namespace kestrova::backend {
namespace {

using namespace std::chrono_literals;
using kestrova::test::always;
using kestrova::test::RecordedRequest;
using kestrova::test::ScriptedHttpServer;
using kestrova::test::ScriptedReply;
using test::clientOperations;

const MachineCredentials machine{"m-1", "mt-secret-1"};

using Outcome = std::future<Result<>>;

std::vector<Outcome> callEach(const MarketplaceClient& client, std::stop_token stop = {})
{
    std::vector<Outcome> outcomes;
    for (const auto& operation : clientOperations())
        outcomes.push_back(std::async(std::launch::async, operation.call, std::cref(client), machine, stop));
    return outcomes;
}

TEST(RequestPath, EveryRequestGivesUpOnASilentBackendAfterTheIdleLimit)
{
    ScriptedHttpServer silent(always({.never = true}));
    const MarketplaceClient client(silent.baseURL(), 1s);
    const auto began = std::chrono::steady_clock::now();
    auto outcomes = callEach(client);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const char* name = clientOperations()[i].name;
        ASSERT_EQ(outcomes[i].wait_for(20s), std::future_status::ready) << name << " waits on a silent backend";
        const auto outcome = outcomes[i].get();
        ASSERT_FALSE(outcome) << name;
        EXPECT_EQ(outcome.error().kind, ErrorKind::unavailable) << name << ": " << outcome.error().message;
    }
    EXPECT_GE(std::chrono::steady_clock::now() - began, 900ms) << "given up before the limit";
    EXPECT_EQ(silent.requests().size(), clientOperations().size()) << "every request was sent";
}

TEST(RequestPath, EveryRequestEndsWhenStopped)
{
    ScriptedHttpServer silent(always({.never = true}));
    const MarketplaceClient client(silent.baseURL());
    std::stop_source stop;
    auto outcomes = callEach(client, stop.get_token());
    ASSERT_TRUE(silent.waitFor([](const auto& requests) { return requests.size() == clientOperations().size(); }));
    EXPECT_EQ(outcomes.front().wait_for(1500ms), std::future_status::timeout) << "ended before it was stopped";
    stop.request_stop();
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const char* name = clientOperations()[i].name;
        ASSERT_EQ(outcomes[i].wait_for(20s), std::future_status::ready) << name << " ignores its stop token";
        const auto outcome = outcomes[i].get();
        ASSERT_FALSE(outcome) << name;
        EXPECT_EQ(outcome.error().kind, ErrorKind::stopped) << name << ": " << outcome.error().message;
    }
}

TEST(RequestPath, StoppedBeforehandSendsNothing)
{
    ScriptedHttpServer server(always(test::takenByEveryOperation()));
    const MarketplaceClient client(server.baseURL());
    std::stop_source stop;
    stop.request_stop();
    for (const auto& operation : clientOperations()) {
        const auto outcome = operation.call(client, machine, stop.get_token());
        ASSERT_FALSE(outcome) << operation.name;
        EXPECT_EQ(outcome.error().kind, ErrorKind::stopped) << operation.name;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(RequestPath, TheMachineTokenStaysOutOfEveryReason)
{
    // A backend that quotes the credentials it refuses.
    ScriptedHttpServer echoing([](const RecordedRequest& request) {
        return ScriptedReply{.status = 401, .body = nlohmann::json{{"error", "refused: " + request.headers}}.dump()};
    });
    const MarketplaceClient client(echoing.baseURL());
    for (const auto& operation : clientOperations()) {
        const auto outcome = operation.call(client, machine, {});
        ASSERT_FALSE(outcome) << operation.name;
        EXPECT_EQ(outcome.error().kind, ErrorKind::failed) << operation.name;
        EXPECT_TRUE(outcome.error().message.starts_with("HTTP 401: refused: ")) << outcome.error().message;
        EXPECT_EQ(outcome.error().message.find(machine.token), std::string::npos) << outcome.error().message;
    }
    EXPECT_NE(echoing.requests().back().headers.find(machine.token), std::string::npos) << "the echo had the token";
}

} // namespace
} // namespace kestrova::backend
