// Linking a server without a screen by a one-time code, its registration by key, the owner's list
// and unlinking, through handleRequest over every store.
#include "tests/server/handler_fixture.hpp"

#include <optional>
#include <vector>

namespace kestrova::server {
namespace {

using nlohmann::json;
using test::day;

class HostLinkTest : public test::HandlerFixture {
protected:
    struct Link {
        std::string deviceCode;
        std::string userCode;
    };

    Link startLink(const std::string& name = "rack-7", const std::string& gpu = "RTX 4090")
    {
        auto response = call(http::verb::post, "/api/host-links/start", json{{"name", name}, {"gpu_name", gpu}}.dump());
        EXPECT_EQ(response.result(), http::status::ok) << response.body();
        const auto reply = parsed(response);
        EXPECT_EQ(reply.at("expires_in"), 600);
        EXPECT_EQ(reply.at("interval"), 5);
        return {reply.at("device_code").get<std::string>(), reply.at("user_code").get<std::string>()};
    }

    Response poll(const Link& link)
    {
        return call(http::verb::post, "/api/host-links/poll", json{{"device_code", link.deviceCode}}.dump());
    }

    Response byCode(
        const char* action, const std::string& user, const std::string& code, const std::string& client = "192.0.2.1")
    {
        return send(http::verb::post, std::string("/api/host-links/") + action, json{{"user_code", code}}.dump(),
            identityBearer(user), "", "127.0.0.1:8787", client);
    }

    // A server linked to `owner`: its key.
    std::string linkedKey(const std::string& owner, const std::string& name = "rack-7")
    {
        const Link link = startLink(name);
        EXPECT_EQ(byCode("approve", owner, link.userCode).result(), http::status::ok);
        now += 5'000;
        const auto reply = parsed(poll(link));
        EXPECT_EQ(reply.value("status", ""), "linked") << reply.dump();
        return reply.value("host_key", "");
    }

    Response registerWithKey(const std::string& key, const json& extra = json::object())
    {
        json body{{"host_id", "mallory"}, {"gpu_name", "RTX 4090"}, {"vram_gb", 24}, {"hourly_rate", 60}};
        body.update(extra);
        return send(http::verb::post, "/api/machines/register", body.dump(), key.empty() ? "" : "Bearer " + key);
    }

    std::string keyMachine(const std::string& key)
    {
        auto response = registerWithKey(key);
        EXPECT_EQ(response.result(), http::status::ok) << response.body();
        const auto reply = parsed(response);
        const auto id = reply.value("machine_id", "");
        machineTokens[id] = reply.value("machine_token", "");
        return id;
    }

    json servers(const std::string& owner) { return parsed(call(http::verb::get, "/api/linked-servers", "", owner)); }
};

// One step of a link's life: who does what, after how long, and what the server answers.
struct LinkStep {
    enum class Action { poll, lookUp, approve, approveWrongCode } action;
    std::string user; // for look-ups and approvals
    Millis after = 0; // the clock moves this far first
    http::status expected = http::status::ok;
    std::string pollState; // for polls answered with 200
};

struct LinkCase {
    std::string name;
    std::vector<LinkStep> steps;
    std::string owner; // the key's owner when a poll handed one out
};

TEST_P(HostLinkTest, LinkFlow)
{
    using A = LinkStep::Action;
    constexpr auto ok = http::status::ok;
    constexpr auto notFound = http::status::not_found;
    const std::vector<LinkCase> cases{
        {"approved: the key once, then refused",
            {{A::lookUp, "alice"}, {A::poll, "", 0, ok, "pending"}, {A::approve, "alice"},
                {A::poll, "", 5'000, ok, "linked"}, {A::poll, "", 5'000, notFound}},
            "alice"},
        {"polls faster than the interval are slowed, not failed",
            {{A::poll, "", 0, ok, "pending"}, {A::poll, "", 4'999, ok, "slow_down"},
                {A::poll, "", 5'000, ok, "pending"}, {A::approve, "alice"}, {A::poll, "", 1'000, ok, "slow_down"},
                {A::poll, "", 5'000, ok, "linked"}},
            "alice"},
        {"expired: polls say so, the code is refused",
            {{A::poll, "", 0, ok, "pending"}, {A::poll, "", 600'000, ok, "expired"}, {A::lookUp, "alice", 0, notFound},
                {A::approve, "alice", 0, notFound}}},
        {"approved in time, polled too late: expired",
            {{A::approve, "alice", 599'999}, {A::poll, "", 1, ok, "expired"}}},
        {"a wrong code changes nothing",
            {{A::approveWrongCode, "alice", 0, notFound}, {A::poll, "", 0, ok, "pending"}, {A::approve, "alice"},
                {A::poll, "", 5'000, ok, "linked"}},
            "alice"},
        {"a used code is refused",
            {{A::approve, "alice"}, {A::poll, "", 0, ok, "linked"}, {A::approve, "alice", 0, notFound},
                {A::lookUp, "bob", 0, notFound}},
            "alice"},
        {"another user cannot take an approved code",
            {{A::approve, "alice"}, {A::approve, "bob", 0, http::status::conflict},
                {A::lookUp, "bob", 0, http::status::conflict}, {A::poll, "", 0, ok, "linked"}},
            "alice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Link link = startLink();
        std::string key;
        std::string owner;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const LinkStep& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            now += step.after;
            Response response;
            switch (step.action) {
            case A::poll:
                response = poll(link);
                break;
            case A::lookUp:
                response = byCode("look-up", step.user, link.userCode);
                break;
            case A::approve:
                response = byCode("approve", step.user, link.userCode);
                break;
            case A::approveWrongCode:
                response = byCode("approve", step.user, link.userCode == "AAAA-AAAA" ? "BBBB-BBBB" : "AAAA-AAAA");
                break;
            }
            ASSERT_EQ(response.result(), step.expected) << response.body();
            const auto reply = parsed(response);
            if (step.action == A::poll && step.expected == ok) {
                EXPECT_EQ(reply.at("status"), step.pollState);
                EXPECT_EQ(reply.contains("host_key"), step.pollState == "linked");
                if (step.pollState == "linked") {
                    key = reply.at("host_key").get<std::string>();
                    owner = reply.at("owner_id").get<std::string>();
                    EXPECT_EQ(reply.at("name"), "rack-7");
                }
            }
            if ((step.action == A::lookUp || step.action == A::approve) && step.expected == ok) {
                EXPECT_EQ(reply, (json{{"name", "rack-7"}, {"gpu_name", "RTX 4090"}}));
            }
        }
        EXPECT_EQ(owner, c.owner);
        if (!c.owner.empty()) {
            EXPECT_GE(key.size(), 40u);
            EXPECT_EQ(registerWithKey(key).result(), ok);
        }
        now += day; // the next case's link starts on a clear day
    }
}

TEST_P(HostLinkTest, CodesAreShortReadableAndTypedLoosely)
{
    const Link link = startLink();
    ASSERT_EQ(link.userCode.size(), 9u);
    EXPECT_EQ(link.userCode[4], '-');
    for (std::size_t i = 0; i < link.userCode.size(); ++i) {
        if (i == 4)
            continue;
        EXPECT_NE(std::string_view("ABCDEFGHJKMNPQRSTUVWXYZ23456789").find(link.userCode[i]), std::string::npos)
            << link.userCode;
    }
    EXPECT_NE(startLink().userCode, link.userCode);
    std::string typed;
    for (char c : link.userCode) {
        if (c != '-')
            typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    typed.insert(4, " ");
    EXPECT_EQ(byCode("look-up", "alice", typed).result(), http::status::ok);
}

TEST_P(HostLinkTest, WrongCodesAreLimitedPerUserAndPerAddress)
{
    const Link link = startLink();
    // Ten wrong codes by one user: the eleventh attempt is refused even with the right code.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(byCode("approve", "guesser", "ZZZZ-ZZZZ", "198.51.100.7").result(), http::status::not_found);
    EXPECT_EQ(byCode("approve", "guesser", link.userCode, "198.51.100.8").result(), http::status::too_many_requests);
    // One address, many users: thirty wrong codes in all close it to everyone.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(byCode("look-up", "user" + std::to_string(i), "ZZZZ-ZZZZ", "198.51.100.7").result(),
            http::status::not_found);
    }
    EXPECT_EQ(byCode("look-up", "alice", link.userCode, "198.51.100.7").result(), http::status::too_many_requests);
    // Others elsewhere are not held up, and the limit passes with its hour.
    EXPECT_EQ(byCode("look-up", "alice", link.userCode, "203.0.113.5").result(), http::status::ok);
    now += 60 * 60'000 + 1;
    const Link fresh = startLink();
    EXPECT_EQ(byCode("approve", "guesser", fresh.userCode, "198.51.100.7").result(), http::status::ok);
}

TEST_P(HostLinkTest, RegistrationByKeyTakesTheKeysUser)
{
    const std::string key = linkedKey("alice");
    const std::string machine = keyMachine(key);
    // The body said mallory; the machine is alice's.
    EXPECT_EQ(startRental("alice", machine).result(), http::status::forbidden);
    topUp("mallory", 100, "pay_1");
    EXPECT_EQ(startRental("mallory", machine).result(), http::status::ok);
    const auto list = servers("alice");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("name"), "rack-7");
    EXPECT_EQ(list[0].at("state"), "rented");
    EXPECT_EQ(list[0].at("hourly_rate"), 60);
    EXPECT_EQ(servers("mallory"), json::array());

    for (const auto& [name, bearer] : std::vector<std::pair<std::string, std::string>>{
             {"unknown key", "not-a-key"}, {"identity token", identityBearer("alice").substr(7)}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(registerWithKey(bearer).result(), http::status::unauthorized);
    }
}

TEST_P(HostLinkTest, AKeptIdentityReListsItsMachine)
{
    // The desktop program's machine, by host id.
    const auto first = registerMachine("host");
    ASSERT_EQ(agentCall(http::verb::delete_, "/api/machines/" + first, first).result(), http::status::ok);
    auto again = call(http::verb::post, "/api/machines/register",
        json{{"host_id", "host"}, {"gpu_name", "RTX 4090"}, {"vram_gb", 24}, {"hourly_rate", 75}, {"machine_id", first},
            {"machine_token", machineTokens[first]}}
            .dump());
    ASSERT_EQ(again.result(), http::status::ok) << again.body();
    EXPECT_EQ(parsed(again).at("machine_id"), first);
    EXPECT_EQ(status(first), "available");
    const auto listed = parsed(call(http::verb::get, "/api/machines"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("hourly_rate"), 75);

    // Credentials that do not fit register anew: another token, another host, or no token at all.
    const std::vector<std::pair<std::string, json>> misfits{
        {"wrong token", {{"host_id", "host"}, {"machine_id", first}, {"machine_token", "wrong"}}},
        {"another host", {{"host_id", "other"}, {"machine_id", first}, {"machine_token", machineTokens[first]}}},
        {"unknown machine", {{"host_id", "host"}, {"machine_id", "nope"}, {"machine_token", machineTokens[first]}}},
    };
    for (const auto& [name, fields] : misfits) {
        SCOPED_TRACE(name);
        json body{{"gpu_name", "RTX 4090"}, {"vram_gb", 24}, {"hourly_rate", 60}};
        body.update(fields);
        const auto reply = parsed(call(http::verb::post, "/api/machines/register", body.dump()));
        EXPECT_NE(reply.value("machine_id", first), first);
        EXPECT_FALSE(reply.value("machine_id", "").empty()) << reply.dump();
    }
    EXPECT_EQ(
        call(http::verb::post, "/api/machines/register",
            json{{"host_id", "host"}, {"gpu_name", "G"}, {"vram_gb", 1}, {"hourly_rate", 1}, {"machine_id", first}}
                .dump())
            .result(),
        http::status::bad_request);

    // A linked server's machine comes back under the same key, and not under a new link's key.
    const std::string key = linkedKey("alice");
    const std::string machine = keyMachine(key);
    const json kept{{"machine_id", machine}, {"machine_token", machineTokens[machine]}};
    EXPECT_EQ(parsed(registerWithKey(key, kept)).at("machine_id"), machine);
    const std::string newKey = linkedKey("alice", "rack-8");
    EXPECT_NE(parsed(registerWithKey(newKey, kept)).at("machine_id"), machine);
}

TEST_P(HostLinkTest, UnlinkRevokesAtOnceAndEndsTheRentalBilledToThatMoment)
{
    const std::string key = linkedKey("alice");
    const std::string machine = keyMachine(key);
    topUp("renter", 100, "pay_1");
    const auto rentalID = parsed(startRental("renter", machine)).at("rental_id").get<std::string>();
    ASSERT_EQ(reportAddress(machine, "https://a.example/?token=t").result(), http::status::ok);
    now += 10 * 60'000 + 30'000;

    const auto before = servers("alice");
    ASSERT_EQ(before.size(), 1u);
    const std::string linkID = before[0].at("id").get<std::string>();
    // Only the owner may unlink.
    EXPECT_EQ(
        call(http::verb::delete_, "/api/linked-servers/" + linkID, "", "mallory").result(), http::status::not_found);
    ASSERT_EQ(call(http::verb::delete_, "/api/linked-servers/" + linkID, "", "alice").result(), http::status::ok);

    // Eleven minutes started at ₹60 an hour.
    EXPECT_DOUBLE_EQ(balance("renter"), 89);
    EXPECT_DOUBLE_EQ(balance("alice"), 11);
    EXPECT_TRUE(parsed(call(http::verb::get, "/api/rentals/active", "", "renter")).is_null());
    EXPECT_EQ(stopRental("renter", rentalID, machine).result(), http::status::conflict);
    EXPECT_EQ(status(machine), "Machine not found");
    EXPECT_EQ(parsed(call(http::verb::get, "/api/machines")), json::array());
    EXPECT_EQ(registerWithKey(key).result(), http::status::unauthorized);
    EXPECT_EQ(servers("alice"), json::array());
    EXPECT_EQ(
        call(http::verb::delete_, "/api/linked-servers/" + linkID, "", "alice").result(), http::status::not_found);
}

TEST_P(HostLinkTest, TheOwnersListShowsEachServersState)
{
    const std::string idle = keyMachine(linkedKey("alice", "idle"));
    const std::string paused = keyMachine(linkedKey("alice", "paused"));
    const std::string rented = keyMachine(linkedKey("alice", "rented"));
    linkedKey("alice", "never-ran");
    ASSERT_EQ(agentCall(http::verb::post, "/api/machines/pause", paused,
                  json{{"machine_id", paused}, {"paused", true}}.dump())
                  .result(),
        http::status::ok);
    topUp("renter", 100, "pay_1");
    const auto rentalID = parsed(startRental("renter", rented)).at("rental_id").get<std::string>();
    ASSERT_EQ(reportAddress(rented, "https://a.example/?token=t").result(), http::status::ok);
    now += 30 * 60'000;
    ASSERT_EQ(stopRental("renter", rentalID, rented).result(), http::status::ok);
    ASSERT_TRUE(parsed(startRental("renter", rented)).contains("rental_id"));
    status(idle);
    status(paused);
    status(rented);

    const auto list = servers("alice");
    ASSERT_EQ(list.size(), 4u);
    std::map<std::string, json> byName;
    for (const auto& server : list)
        byName[server.at("name").get<std::string>()] = server;
    EXPECT_EQ(byName["idle"].at("state"), "listed");
    EXPECT_EQ(byName["paused"].at("state"), "paused");
    EXPECT_EQ(byName["rented"].at("state"), "rented");
    EXPECT_EQ(byName["rented"].at("earnings"), 30);
    EXPECT_EQ(byName["idle"].at("earnings"), 0);
    EXPECT_EQ(byName["never-ran"].at("state"), "offline");
    EXPECT_TRUE(byName["never-ran"].at("last_heard_at").is_null());
    EXPECT_EQ(byName["idle"].at("last_heard_at"), isoUTCTime(now));

    // A day of silence: offline, with the last time it was heard from.
    const Millis heard = now;
    now += day;
    const auto later = servers("alice");
    for (const auto& server : later)
        EXPECT_EQ(server.at("state"), "offline") << server.dump();
    std::map<std::string, json> laterByName;
    for (const auto& server : later)
        laterByName[server.at("name").get<std::string>()] = server;
    EXPECT_EQ(laterByName["idle"].at("last_heard_at"), isoUTCTime(heard));
}

INSTANTIATE_TEST_SUITE_P(Stores, HostLinkTest, ::testing::ValuesIn(test::storeFactories()), test::storeName);

} // namespace
} // namespace kestrova::server
