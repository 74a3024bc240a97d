// The client's side of linking a server and of registering under a kept identity and a host key.
#include "backend/marketplace_client.hpp"
#include "backend/registration_body.hpp"

#include "tests/support/scripted_http_server.hpp"

#include <gtest/gtest.h>

namespace kestrova::backend {
namespace {

using test::always;
using test::ScriptedHttpServer;

TEST(HostLinkClient, RegistrationCarriesTheKeptMachineAndTheHostKey)
{
    ScriptedHttpServer server(always({.body = R"({"machine_id":"m-1","machine_token":"mt-1"})"}));
    const MarketplaceClient client(server.baseURL());
    const auto registered = client.registerMachine({.hostID = "uid-1",
        .gpuName = "GPU",
        .vramGb = 24,
        .hourlyRate = "50",
        .kept = MachineCredentials{"m-1", "mt-1"},
        .hostKey = "hk-secret"});
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->id, "m-1");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body,
        R"({"host_id":"uid-1","gpu_name":"GPU","vram_gb":24,"hourly_rate":50,"machine_id":"m-1","machine_token":"mt-1"})");
    EXPECT_NE(requests[0].headers.find("Authorization: Bearer hk-secret\n"), std::string::npos);
}

TEST(HostLinkClient, AStartIsReadOnlyWhenItHoldsEverything)
{
    const struct {
        const char* name;
        const char* reply;
        bool taken;
    } cases[] = {
        {"complete", R"({"device_code":"d","user_code":"KQ4D-7MZP","expires_in":600,"interval":5})", true},
        {"no device code", R"({"user_code":"KQ4D-7MZP","expires_in":600,"interval":5})", false},
        {"interval text", R"({"device_code":"d","user_code":"K","expires_in":600,"interval":"5"})", false},
        {"interval zero", R"({"device_code":"d","user_code":"K","expires_in":600,"interval":0})", false},
        {"a refusal", R"({"error":"Too busy"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server(always({.body = c.reply}));
        const auto start = MarketplaceClient(server.baseURL()).startLink("rack", "RTX 4090");
        ASSERT_EQ(start.ok(), c.taken) << (start ? "" : start.error().message);
        if (c.taken) {
            EXPECT_EQ(start->deviceCode, "d");
            EXPECT_EQ(start->userCode, "KQ4D-7MZP");
            EXPECT_EQ(start->expiresIn.count(), 600);
            EXPECT_EQ(start->interval.count(), 5);
        }
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].target, "/api/host-links/start");
        EXPECT_EQ(server.requests()[0].body, R"({"name":"rack","gpu_name":"RTX 4090"})");
    }
}

TEST(HostLinkClient, APollGivesItsStateAndTheKeyOnlyWhenLinked)
{
    const struct {
        const char* name;
        const char* reply;
        bool taken;
        const char* status;
        const char* key;
    } cases[] = {
        {"pending", R"({"status":"pending"})", true, "pending", ""},
        {"slowed", R"({"status":"slow_down"})", true, "slow_down", ""},
        {"expired", R"({"status":"expired"})", true, "expired", ""},
        {"linked", R"({"status":"linked","host_key":"hk","owner_id":"alice","name":"rack"})", true, "linked", "hk"},
        {"linked without a key", R"({"status":"linked"})", false, "", ""},
        {"refused", R"({"error":"This link is unknown or already complete"})", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server(always({.body = c.reply}));
        const auto poll = MarketplaceClient(server.baseURL()).pollLink("device-secret");
        ASSERT_EQ(poll.ok(), c.taken);
        if (c.taken) {
            EXPECT_EQ(poll->status, c.status);
            EXPECT_EQ(poll->hostKey, c.key);
        } else if (std::string(c.name) == "refused") {
            EXPECT_NE(poll.error().message.find("already complete"), std::string::npos) << poll.error().message;
        }
        EXPECT_EQ(server.requests()[0].body, R"({"device_code":"device-secret"})");
    }
}

} // namespace
} // namespace kestrova::backend
