// handleRequest over a fresh store of each kind, with a clock the tests move.
#include "tests/server/handler_fixture.hpp"
#include "tests/server/orders_api_stand_in.hpp"
#include "tests/support/scripted_http_server.hpp"

#include <map>
#include <set>
#include <optional>
#include <variant>

namespace kestrova::server {
namespace {

using nlohmann::json;
using test::day;
using test::secret;
using test::start;

class HandlerTest : public test::HandlerFixture { };

// What a waiting request gave: its answer's JSON, or the topic it waits on.
struct Waited {
    std::optional<json> answer;
    std::string topic;
    Millis until = 0;
};

Waited waited(Outcome outcome)
{
    if (auto* response = std::get_if<Response>(&outcome))
        return {json::parse(response->body())};
    const auto& pending = std::get<Pending>(outcome);
    return {std::nullopt, pending.topic, pending.until};
}

std::optional<json> lookAgain(Outcome& outcome, bool last)
{
    auto response = std::get<Pending>(outcome).lookAgain(last);
    if (!response)
        return std::nullopt;
    return json::parse(response->body());
}

TEST_P(HandlerTest, RentalFromStartToBill)
{
    const auto machine = registerMachine("host", 50);
    EXPECT_EQ(status(machine), "available");
    topUp("renter", 100, "pay_1");
    auto early = reportAddress(machine, "https://a.example/?token=early");
    EXPECT_EQ(early.result(), http::status::conflict) << "an address before any rental belongs to nobody";
    EXPECT_TRUE(parsed(early).at("error").is_string());

    now += 1'234;
    auto started = startRental("renter", machine);
    ASSERT_EQ(started.result(), http::status::ok) << started.body();
    EXPECT_EQ(parsed(started).at("success"), true);
    EXPECT_EQ(status(machine), "rented");
    EXPECT_EQ(parsed(call(http::verb::get, "/api/machines")), json::array()) << "a rented machine is not offered";

    auto active = parsed(call(http::verb::get, "/api/rentals/active", "", "renter"));
    EXPECT_EQ(active.at("machine_id"), machine);
    EXPECT_EQ(active.at("gpu_name"), "RTX 4090");
    EXPECT_EQ(active.at("hourly_rate"), 50);
    EXPECT_EQ(active.at("connection_url"), "");
    EXPECT_EQ(active.at("rental_id"), parsed(started).at("rental_id"));
    EXPECT_EQ(active.at("started_at"), "2027-01-15T08:00:01.234Z");
    EXPECT_EQ(active.at("ready_at"), nullptr);

    now += 2'000;
    auto setURL = reportAddress(machine, "https://a.example/?token=t");
    ASSERT_EQ(setURL.result(), http::status::ok) << setURL.body();
    active = parsed(call(http::verb::get, "/api/rentals/active", "", "renter"));
    EXPECT_EQ(active.at("connection_url"), "https://a.example/?token=t");
    EXPECT_EQ(active.at("ready_at"), "2027-01-15T08:00:03.234Z");
    std::vector<std::string> members;
    const auto ordered = nlohmann::ordered_json::parse(call(http::verb::get, "/api/rentals/active", "", "renter").body());
    for (const auto& [member, value] : ordered.items())
        members.push_back(member);
    EXPECT_EQ(members, (std::vector<std::string>{"rental_id", "machine_id", "gpu_name", "hourly_rate",
                           "connection_url", "started_at", "ready_at", "max_minutes", "idle_minutes"}));
    EXPECT_EQ(active.at("max_minutes"), nullptr) << "runs until stopped";
    EXPECT_EQ(active.at("idle_minutes"), nullptr);

    now += 61'000;
    const auto rentalID = active.at("rental_id").get<std::string>();
    auto stopped = stopRental("renter", rentalID, machine);
    ASSERT_EQ(stopped.result(), http::status::ok) << stopped.body();
    EXPECT_EQ(parsed(stopped), (json{{"success", true}, {"cost", 1.67}, {"minutes", 2}}));
    EXPECT_DOUBLE_EQ(balance("renter"), 98.33);
    EXPECT_DOUBLE_EQ(balance("host"), 1.67);
    EXPECT_EQ(status(machine), "available");
    EXPECT_TRUE(parsed(call(http::verb::get, "/api/rentals/active", "", "renter")).is_null());

    // A stop sent twice bills once.
    now += 600'000;
    auto again = stopRental("renter", rentalID, machine);
    EXPECT_EQ(again.result(), http::status::conflict);
    EXPECT_TRUE(parsed(again).contains("error"));
    EXPECT_DOUBLE_EQ(balance("renter"), 98.33);
    EXPECT_DOUBLE_EQ(balance("host"), 1.67);
}

TEST_P(HandlerTest, LedgerAndReliabilityReplies)
{
    const auto machine = registerMachine("host", 60, "L4");
    topUp("renter", 100, "pay_1");
    const auto rentalID = parsed(startRental("renter", machine)).at("rental_id").get<std::string>();
    now += 2'500;
    ASSERT_EQ(reportAddress(machine, "https://a.example/?token=t").result(), http::status::ok);
    now += 90'000;
    ASSERT_EQ(stopRental("renter", rentalID, machine).result(), http::status::ok);

    const auto list = parsed(call(http::verb::get, "/api/machines"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("rentals"), 1);
    EXPECT_EQ(list[0].at("served_rentals"), 1);
    EXPECT_EQ(list[0].at("median_ready_seconds"), 2.5);

    // Listed members in order: kind, at, amount, then the rental's.
    auto ledger = call(http::verb::get, "/api/ledger", "", "renter");
    ASSERT_EQ(ledger.result(), http::status::ok) << ledger.body();
    EXPECT_EQ(ledger.body(),
        nlohmann::ordered_json::array({
                        {{"kind", "rental"}, {"at", "2027-01-15T08:01:32.500Z"}, {"amount", -2}, {"rental_id", rentalID},
                            {"gpu_name", "L4"}, {"minutes", 2}, {"end_reason", "stopped"}},
                        {{"kind", "top-up"}, {"at", "2027-01-15T08:00:00.000Z"}, {"amount", 100}},
                    })
            .dump());
    EXPECT_EQ(parsed(call(http::verb::get, "/api/ledger", "", "host")),
        json::array({{{"kind", "earning"}, {"at", "2027-01-15T08:01:32.500Z"}, {"amount", 2}, {"rental_id", rentalID},
            {"gpu_name", "L4"}, {"minutes", 2}, {"end_reason", "stopped"}}}));
    EXPECT_EQ(parsed(call(http::verb::get, "/api/ledger", "", "stranger")), json::array());
    EXPECT_EQ(call(http::verb::get, "/api/ledger", "", "", "app://localhost").result(), http::status::unauthorized);

    // A day without a word from the host: off the list, and a start is refused saying why.
    now += day;
    EXPECT_EQ(parsed(call(http::verb::get, "/api/machines")), json::array());
    auto offline = startRental("renter", machine);
    EXPECT_EQ(offline.result(), http::status::conflict);
    EXPECT_EQ(parsed(offline), (json{{"error", "This machine is offline."}}));
    EXPECT_EQ(status(machine), "available");
    EXPECT_EQ(parsed(call(http::verb::get, "/api/machines")).size(), 1u) << "heard from again";
}

TEST_P(HandlerTest, RegistrationGivesEachMachineOneOfTheGateways)
{
    EXPECT_FALSE(parsed(call(http::verb::post, "/api/machines/register",
                            json{{"host_id", "h"}, {"gpu_name", "L4"}, {"vram_gb", 24}, {"hourly_rate", 60}}.dump()))
                     .contains("gateway"))
        << "without gateways, no member";
    const std::vector<std::string> gateways{"https://gw1.example.com", "https://gw2.example.com"};
    context.gateways = gateways;
    std::set<std::string> given;
    for (int i = 0; i < 40; ++i) {
        const auto reply = parsed(call(http::verb::post, "/api/machines/register",
            json{{"host_id", "h"}, {"gpu_name", "L4"}, {"vram_gb", 24}, {"hourly_rate", 60}}.dump()));
        ASSERT_TRUE(reply.contains("gateway")) << reply.dump();
        given.insert(reply.at("gateway").get<std::string>());
    }
    EXPECT_EQ(given, std::set<std::string>(gateways.begin(), gateways.end())) << "machines spread over both";
}

TEST_P(HandlerTest, StartRules)
{
    const auto machine = registerMachine("host", 60);
    topUp("host", 50, "pay_h");
    topUp("rich", 50, "pay_r");
    topUp("other", 50, "pay_o");

    struct Case {
        const char* name;
        std::string user;
        std::string machine;
        http::status expected;
    };
    const Case cases[] = {
        {"own machine", "host", machine, http::status::forbidden},
        {"no balance", "poor", machine, http::status::payment_required},
        {"unknown machine", "rich", "nope", http::status::not_found},
        {"first renter", "rich", machine, http::status::ok},
        {"already rented", "other", machine, http::status::conflict},
    };
    for (const auto& c : cases) {
        auto response = startRental(c.user, c.machine);
        EXPECT_EQ(response.result(), c.expected) << c.name << ": " << response.body();
        if (c.expected != http::status::ok) {
            EXPECT_TRUE(parsed(response).at("error").is_string()) << c.name;
        }
    }

    // One running rental per renter: the page shows one.
    const auto second = registerMachine("host2", 60);
    EXPECT_EQ(startRental("rich", second).result(), http::status::conflict);
}

TEST_P(HandlerTest, BalanceMustCoverOneMinute)
{
    const auto machine = registerMachine("host", 6000); // 100 rupees a minute
    topUp("renter", 99, "pay_1");
    EXPECT_EQ(startRental("renter", machine).result(), http::status::payment_required);
    topUp("renter", 1, "pay_2");
    EXPECT_EQ(startRental("renter", machine).result(), http::status::ok);
}

TEST_P(HandlerTest, StopChecksOwnerAndMachine)
{
    const auto machine = registerMachine("host");
    const auto otherMachine = registerMachine("host");
    topUp("renter", 50, "pay_1");
    const auto rentalID = parsed(startRental("renter", machine)).at("rental_id").get<std::string>();

    auto byStranger = stopRental("stranger", rentalID, machine);
    EXPECT_EQ(byStranger.result(), http::status::not_found);
    auto wrongMachine = stopRental("renter", rentalID, otherMachine);
    EXPECT_EQ(wrongMachine.result(), http::status::bad_request);
    EXPECT_EQ(status(machine), "rented") << "refused stops change nothing";
    EXPECT_DOUBLE_EQ(balance("renter"), 50);
}

TEST_P(HandlerTest, RemovingARentedMachineEndsAndBillsTheRental)
{
    const auto machine = registerMachine("host", 120);
    topUp("renter", 50, "pay_1");
    const auto rentalID = parsed(startRental("renter", machine)).at("rental_id").get<std::string>();
    ASSERT_EQ(reportAddress(machine, "https://a.example/?token=t").result(), http::status::ok);
    now += 5 * 60'000;

    auto removed = agentCall(http::verb::delete_, "/api/machines/" + machine, machine);
    ASSERT_EQ(removed.result(), http::status::ok) << removed.body();
    EXPECT_DOUBLE_EQ(balance("renter"), 40);
    EXPECT_DOUBLE_EQ(balance("host"), 10);
    EXPECT_TRUE(parsed(call(http::verb::get, "/api/rentals/active", "", "renter")).is_null());
    EXPECT_EQ(
        agentCall(http::verb::get, "/api/machines/" + machine + "/status", machine).result(), http::status::not_found);
    EXPECT_EQ(parsed(call(http::verb::get, "/api/machines")), json::array());
    EXPECT_EQ(agentCall(http::verb::delete_, "/api/machines/" + machine, machine).result(), http::status::not_found);

    // The renter's later stop finds the rental already billed.
    auto stop = stopRental("renter", rentalID, machine);
    EXPECT_EQ(stop.result(), http::status::conflict);
    EXPECT_DOUBLE_EQ(balance("renter"), 40);
}

TEST_P(HandlerTest, ListShowsOfferedMachinesInRegistrationOrder)
{
    const auto first = registerMachine("h1", 49.5, "<b>A100</b>");
    const auto second = registerMachine("h2", 79.996); // kept in paise: listed at the nearest one
    const auto gone = registerMachine("h3", 10);
    agentCall(http::verb::delete_, "/api/machines/" + gone, gone);
    auto list = parsed(call(http::verb::get, "/api/machines"));
    EXPECT_EQ(list,
        (json{{{"id", first}, {"gpu_name", "<b>A100</b>"}, {"vram_gb", 24}, {"hourly_rate", 49.5}, {"rentals", 0},
                  {"served_rentals", 0}, {"median_ready_seconds", nullptr}},
            {{"id", second}, {"gpu_name", "RTX 4090"}, {"vram_gb", 24}, {"hourly_rate", 80}, {"rentals", 0},
                {"served_rentals", 0}, {"median_ready_seconds", nullptr}}}));
    // Versions appear when the host's agent sent them.
    auto versioned = call(http::verb::post, "/api/machines/register",
        json{{"host_id", "h4"}, {"gpu_name", "L4"}, {"vram_gb", 24}, {"hourly_rate", 30},
            {"driver_version", "550.54.14"}, {"cuda_version", "12.4"}}
            .dump());
    ASSERT_EQ(versioned.result(), http::status::ok) << versioned.body();
    list = parsed(call(http::verb::get, "/api/machines"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].at("driver_version"), "550.54.14");
    EXPECT_EQ(list[2].at("cuda_version"), "12.4");
    // Replies keep the documented member order.
    EXPECT_EQ(call(http::verb::get, "/api/machines").body().rfind(R"([{"id":)", 0), 0u);
}

// The page's filters and orders, done by the server a page at a time, over a market with ties in
// every order, a rented, a paused and an unlisted machine: every page walk gives exactly the
// machines the whole list filtered and ordered gives, each once, in that order.
TEST_P(HandlerTest, TheListPagesThroughEachFilterAndOrderGivingEveryMachineOnce)
{
    const char* gpus[] = {"RTX 4090", "rtx 3090", "A100", "L4", "H100 50%_off"};
    const double rates[] = {0.6, 12.5, 40, 12.5, 99};
    const std::int64_t memories[] = {8, 24, 80, 24, 48, 12};
    for (int i = 0; i < 37; ++i)
        registerMachine("host-" + std::to_string(i), rates[i % 5] + (i % 3), gpus[i % 5], memories[i % 6]);
    const json everything = parsed(call(http::verb::get, "/api/machines"));
    // Taken off the list in each of its ways.
    const std::string rented = everything[3].at("id"), paused = everything[10].at("id"),
                      unlisted = everything[20].at("id");
    topUp("renter", 500, "pay_list");
    ASSERT_EQ(startRental("renter", rented).result(), http::status::ok);
    ASSERT_EQ(agentCall(http::verb::post, "/api/machines/pause", paused,
                  json{{"machine_id", paused}, {"paused", true}}.dump())
                  .result(),
        http::status::ok);
    agentCall(http::verb::delete_, "/api/machines/" + unlisted, unlisted);
    const json offered = parsed(call(http::verb::get, "/api/machines"));
    ASSERT_EQ(offered.size(), 34u);

    // The search matches in any case, with LIKE's own characters taken as text.
    auto names = [](const json& machine, const std::string& lowerText) {
        std::string name = machine.at("gpu_name");
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        return name.find(lowerText) != std::string::npos;
    };
    struct Case {
        std::string query; // the filters and order, as the page sends them
        std::function<bool(const json&)> shown;
        std::string sortKey; // empty: registration order
        int direction = 1;
    };
    const Case cases[] = {
        {"", [](const json&) { return true; }, "", 1},
        {"sort=price-asc", [](const json&) { return true; }, "hourly_rate", 1},
        {"sort=price-desc", [](const json&) { return true; }, "hourly_rate", -1},
        {"sort=vram-desc", [](const json&) { return true; }, "vram_gb", -1},
        {"min_vram=24&sort=price-asc", [](const json& m) { return m.at("vram_gb") >= 24; }, "hourly_rate", 1},
        {"max_price=13.5&sort=vram-desc", [](const json& m) { return m.at("hourly_rate") <= 13.5; }, "vram_gb", -1},
        {"q=RTX", [&](const json& m) { return names(m, "rtx"); }, "", 1},
        {"q=50%25_&sort=price-desc", [&](const json& m) { return names(m, "50%_"); }, "hourly_rate", -1},
        {"q=0%25&min_vram=23.5&max_price=41",
            [&](const json& m) { return names(m, "0%") && m.at("vram_gb") >= 24 && m.at("hourly_rate") <= 41; }, "",
            1},
        {"q=nothing-like-this", [](const json&) { return false; }, "", 1},
    };
    for (const auto& c : cases) {
        std::vector<json> expected;
        for (const auto& machine : offered)
            if (c.shown(machine))
                expected.push_back(machine);
        if (!c.sortKey.empty()) {
            std::stable_sort(expected.begin(), expected.end(), [&](const json& a, const json& b) {
                return c.direction * (a.at(c.sortKey).get<double>() - b.at(c.sortKey).get<double>()) < 0;
            });
        }
        // Unpaged, filters and order apply to the whole list, which stays an array.
        EXPECT_EQ(parsed(call(http::verb::get, "/api/machines?" + c.query)), json(expected)) << c.query;
        for (const int size : {1, 4, 7, 500}) {
            std::vector<json> walked;
            std::string cursor;
            for (int pages = 0; pages < 50; ++pages) {
                std::string target = "/api/machines?" + c.query + "&limit=" + std::to_string(size);
                if (!cursor.empty())
                    target += "&cursor=" + cursor;
                auto response = call(http::verb::get, target);
                ASSERT_EQ(response.result(), http::status::ok) << target << ": " << response.body();
                const json page = parsed(response);
                EXPECT_LE(page.at("machines").size(), static_cast<std::size_t>(size));
                for (const auto& machine : page.at("machines"))
                    walked.push_back(machine);
                if (page.at("next_cursor").is_null())
                    break;
                EXPECT_EQ(page.at("machines").size(), static_cast<std::size_t>(size)) << "only the last page is short";
                cursor = page.at("next_cursor").get<std::string>();
            }
            EXPECT_EQ(json(walked), json(expected)) << c.query << " in pages of " << size;
        }
    }
}

TEST_P(HandlerTest, BadListParametersAreRefusedWithAText)
{
    registerMachine("h1");
    registerMachine("h2");
    const json first = parsed(call(http::verb::get, "/api/machines?limit=1"));
    const std::string cursor = first.at("next_cursor");
    const std::pair<std::string, std::string> cases[] = {
        {"limit=0", "limit must be a whole number from 1 to 500"},
        {"limit=501", "limit must be a whole number from 1 to 500"},
        {"limit=ten", "limit must be a whole number from 1 to 500"},
        {"limit=-1", "limit must be a whole number from 1 to 500"},
        {"min_vram=lots", "min_vram must be a number of gigabytes"},
        {"min_vram=-4", "min_vram must be a number of gigabytes"},
        {"min_vram=1e3", "min_vram must be a number of gigabytes"},
        {"max_price=NaN", "max_price must be a number of rupees per hour"},
        {"max_price=", "max_price must be a number of rupees per hour"},
        {"sort=cheapest", "sort must be one of price-asc, price-desc, vram-desc or empty"},
        {"q=" + std::string(101, 'a'), "q must be at most 100 characters"},
        {"q=RTX%00", "q must not contain a NUL character"},
        {"cursor=bogus", "cursor is not one this list gave for this order"},
        {"cursor=r.0.-5", "cursor is not one this list gave for this order"},
        {"cursor=" + cursor + "&sort=price-asc", "cursor is not one this list gave for this order"},
    };
    for (const auto& [query, text] : cases) {
        auto response = call(http::verb::get, "/api/machines?" + query);
        EXPECT_EQ(response.result(), http::status::bad_request) << query;
        EXPECT_EQ(parsed(response), (json{{"error", text}})) << query;
    }
    // The cursor given goes on where the page ended.
    const json second = parsed(call(http::verb::get, "/api/machines?limit=1&cursor=" + cursor));
    ASSERT_EQ(second.at("machines").size(), 1u);
    EXPECT_NE(second.at("machines")[0].at("id"), first.at("machines")[0].at("id"));
    EXPECT_TRUE(second.at("next_cursor").is_null());
}

TEST_P(HandlerTest, PaymentsCreditOnceAndOnlyWhenEverythingMatches)
{
    auto orderReply = call(http::verb::post, "/api/payments/create-order", R"({"amount":500})", "payer");
    ASSERT_EQ(orderReply.result(), http::status::ok) << orderReply.body();
    const auto order = parsed(orderReply);
    EXPECT_EQ(order.at("amount"), 50000);
    EXPECT_EQ(order.at("currency"), "INR");
    const auto orderID = order.at("id").get<std::string>();
    EXPECT_EQ(orderID.rfind("order_", 0), 0u);

    struct Case {
        const char* name;
        std::string user;
        std::string body;
        http::status expected;
    };
    const Case refused[] = {
        {"wrong signature", "payer", verifyBody(orderID, "pay_1", 500, std::string(64, '0')),
            http::status::bad_request},
        {"signature of another payment", "payer",
            verifyBody(orderID, "pay_1", 500, paymentSignature(secret, orderID, "pay_2")), http::status::bad_request},
        {"signed with another secret", "payer",
            verifyBody(orderID, "pay_1", 500, paymentSignature("guess", orderID, "pay_1")), http::status::bad_request},
        {"wrong amount", "payer", verifyBody(orderID, "pay_1", 5000), http::status::bad_request},
        {"fractional amount", "payer", verifyBody(orderID, "pay_1", 500.5), http::status::bad_request},
        {"another user's order", "thief", verifyBody(orderID, "pay_1", 500), http::status::not_found},
        {"unknown order", "payer", verifyBody("order_none", "pay_1", 500), http::status::not_found},
    };
    for (const auto& c : refused) {
        auto response = call(http::verb::post, "/api/payments/verify", c.body, c.user);
        EXPECT_EQ(response.result(), c.expected) << c.name << ": " << response.body();
    }
    EXPECT_DOUBLE_EQ(balance("payer"), 0);
    EXPECT_DOUBLE_EQ(balance("thief"), 0);

    auto accepted = call(http::verb::post, "/api/payments/verify", verifyBody(orderID, "pay_1", 500), "payer");
    ASSERT_EQ(accepted.result(), http::status::ok) << accepted.body();
    EXPECT_EQ(parsed(accepted), json({{"success", true}}));
    EXPECT_DOUBLE_EQ(balance("payer"), 500);

    // Replays: the same payment again (success, as when the webhook credited it first, but no
    // second credit), and another payment for the already paid order.
    EXPECT_EQ(call(http::verb::post, "/api/payments/verify", verifyBody(orderID, "pay_1", 500), "payer").result(),
        http::status::ok);
    EXPECT_EQ(call(http::verb::post, "/api/payments/verify", verifyBody(orderID, "pay_9", 500), "payer").result(),
        http::status::conflict);
    EXPECT_DOUBLE_EQ(balance("payer"), 500);
}

struct BadInput {
    const char* name;
    http::verb method;
    std::string target;
    std::string body;
    http::status expected;
};

TEST_P(HandlerTest, OrdersOpenedByThePaymentServiceAreRecordedAndVerifyAsBefore)
{
    test::OrdersAPIStandIn api{"rzp_test_handler", "handler-key-secret"};
    std::vector<std::string> logged;
    const auto orderService = [&](const std::string& apiURL, const std::string& keySecret) {
        return paymentServiceOrders({apiURL, "rzp_test_handler", keySecret, std::chrono::seconds(5)},
            [&](const std::string& line) { logged.push_back(line); });
    };
    context.openOrder = orderService(api.baseURL(), "handler-key-secret");

    auto reply = call(http::verb::post, "/api/payments/create-order", R"({"amount":500})", "payer");
    ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
    const auto order = parsed(reply);
    ASSERT_EQ(api.orders().size(), 1u);
    EXPECT_EQ(order.at("id"), api.orders()[0].at("id"));
    EXPECT_EQ(api.orders()[0].at("amount"), 50000);
    EXPECT_EQ(order.at("amount"), 50000);
    EXPECT_EQ(order.at("currency"), "INR");
    const auto orderID = order.at("id").get<std::string>();
    ASSERT_EQ(call(http::verb::post, "/api/payments/verify", verifyBody(orderID, "pay_1", 500), "payer").result(),
        http::status::ok);
    EXPECT_DOUBLE_EQ(balance("payer"), 500);

    // A service that fails after naming an order: the name must not be recorded either.
    kestrova::test::ScriptedHttpServer failing(
        kestrova::test::always({.status = 500, .body = R"({"id":"order_NotOpened01"})"}));
    const struct {
        const char* name;
        OrderOpener openOrder;
    } failures[] = {
        {"refused key", orderService(api.baseURL(), "not-the-secret")},
        {"service down", orderService(kestrova::test::unreachableURL(), "handler-key-secret")},
        {"service error", orderService(failing.baseURL(), "handler-key-secret")},
    };
    for (const auto& failure : failures) {
        context.openOrder = failure.openOrder;
        reply = call(http::verb::post, "/api/payments/create-order", R"({"amount":300})", "payer");
        EXPECT_EQ(reply.result(), http::status::bad_gateway) << failure.name << ": " << reply.body();
        EXPECT_FALSE(parsed(reply).at("error").get<std::string>().empty()) << failure.name;
    }
    EXPECT_EQ(api.orders().size(), 1u);
    EXPECT_EQ(rules.order("order_NotOpened01").error().kind, ErrorKind::notFound);
    EXPECT_EQ(
        call(http::verb::post, "/api/payments/verify", verifyBody("order_NotOpened01", "pay_2", 300), "payer").result(),
        http::status::not_found);
    EXPECT_DOUBLE_EQ(balance("payer"), 500);
    EXPECT_EQ(logged.size(), 3u);
}

// A machine whose agent found no GPU names none: a development marketplace lists it under a name
// that says so, a production one refuses it with a reason the host reads.
TEST_P(HandlerTest, AMachineWithoutAGPUIsListedOnlyInDevelopment)
{
    const std::string noGPU = json{{"host_id", "h"}, {"vram_gb", 0}, {"hourly_rate", 30}}.dump();
    context.identity.acceptUnsigned = false;
    const auto refused = call(http::verb::post, "/api/machines/register", noGPU);
    EXPECT_EQ(refused.result(), http::status::conflict);
    EXPECT_TRUE(parsed(refused).value("error", "").starts_with("No GPU was found on this machine")) << refused.body();
    context.identity.acceptUnsigned = true;
    EXPECT_EQ(parsed(call(http::verb::get, "/api/machines")), json::array()) << "the refused machine is listed";

    const auto listed = call(http::verb::post, "/api/machines/register", noGPU);
    ASSERT_EQ(listed.result(), http::status::ok) << listed.body();
    const auto machines = parsed(call(http::verb::get, "/api/machines"));
    ASSERT_EQ(machines.size(), 1u);
    EXPECT_EQ(machines[0].at("gpu_name"), "No GPU detected (development)");
    EXPECT_EQ(machines[0].at("vram_gb"), 0);
}

TEST_P(HandlerTest, BadInputGetsAnErrorAndStoresNothing)
{
    const auto machine = registerMachine("host");
    const BadInput cases[] = {
        {"register: not json", http::verb::post, "/api/machines/register", "{", http::status::bad_request},
        {"register: array", http::verb::post, "/api/machines/register", "[]", http::status::bad_request},
        {"register: missing rate", http::verb::post, "/api/machines/register",
            R"({"host_id":"h","gpu_name":"g","vram_gb":8})", http::status::bad_request},
        {"register: rate as text", http::verb::post, "/api/machines/register",
            R"({"host_id":"h","gpu_name":"g","vram_gb":8,"hourly_rate":"50"})", http::status::bad_request},
        {"register: negative rate", http::verb::post, "/api/machines/register",
            R"({"host_id":"h","gpu_name":"g","vram_gb":8,"hourly_rate":-5})", http::status::bad_request},
        {"register: fractional vram", http::verb::post, "/api/machines/register",
            R"({"host_id":"h","gpu_name":"g","vram_gb":8.5,"hourly_rate":5})", http::status::bad_request},
        {"register: host id number", http::verb::post, "/api/machines/register",
            R"({"host_id":7,"gpu_name":"g","vram_gb":8,"hourly_rate":5})", http::status::bad_request},
        {"register: driver version as number", http::verb::post, "/api/machines/register",
            R"({"host_id":"h","gpu_name":"L4","vram_gb":8,"hourly_rate":5,"driver_version":550})",
            http::status::bad_request},
        {"register: overlong cuda version", http::verb::post, "/api/machines/register",
            json{{"host_id", "h"}, {"gpu_name", "L4"}, {"vram_gb", 8}, {"hourly_rate", 5},
                {"cuda_version", std::string(100, '9')}}
                .dump(),
            http::status::bad_request},
        {"register: empty gpu", http::verb::post, "/api/machines/register",
            R"({"host_id":"h","gpu_name":"","vram_gb":8,"hourly_rate":5})", http::status::bad_request},
        // One engine would keep "RTX", the other the whole text.
        {"register: NUL in gpu", http::verb::post, "/api/machines/register",
            R"({"host_id":"h","gpu_name":"RTX\u0000 4090","vram_gb":8,"hourly_rate":5})", http::status::bad_request},
        {"register: rate under a paisa a minute", http::verb::post, "/api/machines/register",
            R"({"host_id":"h","gpu_name":"g","vram_gb":8,"hourly_rate":0.59})", http::status::bad_request},
        {"set-url: NUL after the machine id", http::verb::post, "/api/machines/set-url",
            json{{"machine_id", machine + std::string(1, '\0') + "x"}, {"url", "https://a.example"}}.dump(),
            http::status::bad_request},
        {"set-url: unknown machine", http::verb::post, "/api/machines/set-url",
            R"({"machine_id":"nope","url":"https://a.example"})", http::status::unauthorized},
        {"set-url: script address", http::verb::post, "/api/machines/set-url",
            json{{"machine_id", machine}, {"url", "javascript:alert(1)"}}.dump(), http::status::bad_request},
        {"set-url: missing url", http::verb::post, "/api/machines/set-url", json{{"machine_id", machine}}.dump(),
            http::status::bad_request},
        {"status: unknown", http::verb::get, "/api/machines/nope/status", "", http::status::unauthorized},
        {"status: hostile id", http::verb::get, "/api/machines/x'%20OR%201=1/status", "", http::status::not_found},
        {"delete: unknown", http::verb::delete_, "/api/machines/nope", "", http::status::unauthorized},
        {"unknown route", http::verb::get, "/api/nothing", "", http::status::not_found},
        {"wrong method", http::verb::get, "/api/machines/register", "", http::status::method_not_allowed},
        {"checkout off", http::verb::get, "/dev/checkout.js", "", http::status::not_found},
    };
    // Sent as the machine's agent: its token counts for its own machine only.
    for (const auto& c : cases) {
        auto response = send(c.method, c.target, c.body, "Bearer " + machineTokens.at(machine));
        EXPECT_EQ(response.result(), c.expected) << c.name << ": " << response.body();
        EXPECT_TRUE(parsed(response).at("error").is_string()) << c.name;
    }
    EXPECT_EQ(parsed(call(http::verb::get, "/api/machines")).size(), 1u);
    EXPECT_EQ(parsed(call(http::verb::get, "/api/rentals/active", "", "host")), nullptr);

    const BadInput signedIn[] = {
        {"start: machine id number", http::verb::post, "/api/rentals/start", R"({"machine_id":1})",
            http::status::bad_request},
        {"start: empty body", http::verb::post, "/api/rentals/start", "", http::status::bad_request},
        {"start: NUL after the machine id", http::verb::post, "/api/rentals/start",
            json{{"machine_id", machine + std::string(1, '\0')}}.dump(), http::status::bad_request},
        {"stop: missing rental", http::verb::post, "/api/rentals/stop", json{{"machine_id", machine}}.dump(),
            http::status::bad_request},
        {"stop: unknown rental", http::verb::post, "/api/rentals/stop",
            json{{"rental_id", "r"}, {"machine_id", machine}}.dump(), http::status::not_found},
        {"order: zero", http::verb::post, "/api/payments/create-order", R"({"amount":0})", http::status::bad_request},
        {"order: fraction", http::verb::post, "/api/payments/create-order", R"({"amount":75.9})",
            http::status::bad_request},
        {"order: text", http::verb::post, "/api/payments/create-order", R"({"amount":"500"})",
            http::status::bad_request},
        {"order: huge", http::verb::post, "/api/payments/create-order", R"({"amount":1e300})",
            http::status::bad_request},
        {"verify: missing signature", http::verb::post, "/api/payments/verify",
            R"({"razorpay_payment_id":"p","razorpay_order_id":"o","amount_paid":5})", http::status::bad_request},
    };
    for (const auto& c : signedIn) {
        auto response = call(c.method, c.target, c.body, "someone");
        EXPECT_EQ(response.result(), c.expected) << c.name << ": " << response.body();
        EXPECT_TRUE(parsed(response).at("error").is_string()) << c.name;
    }
    EXPECT_DOUBLE_EQ(balance("someone"), 0);
    EXPECT_EQ(status(machine), "available");
}

// What a stranger who can reach the backend tries: watch, redirect the renter, unlist.
TEST_P(HandlerTest, StrangersCannotSteerAMachine)
{
    const auto machine = registerMachine("host", 60);
    const auto another = registerMachine("host2", 60);
    topUp("renter", 100, "pay_1");
    const auto rentalID = parsed(startRental("renter", machine)).at("rental_id").get<std::string>();
    const std::string workspace = "https://w.example/?token=renter-only";
    ASSERT_EQ(reportAddress(machine, workspace).result(), http::status::ok);
    const std::string token = machineTokens.at(machine);

    const struct {
        const char* name;
        std::string authorization;
    } strangers[] = {
        {"no token", ""},
        {"wrong token", "Bearer " + std::string(token.size(), 'A')},
        {"the host's identity token", identityBearer("host")},
        {"the renter's identity token", identityBearer("renter")},
        {"another machine's token", "Bearer " + machineTokens.at(another)},
        {"the token without its scheme", token},
        {"the token's hash", "Bearer " + std::string(64, '0')},
    };
    const struct {
        http::verb method;
        std::string target;
        std::string body;
    } requests[] = {
        {http::verb::get, "/api/machines/" + machine + "/status", ""},
        {http::verb::post, "/api/machines/set-url",
            json{{"machine_id", machine}, {"url", "https://phish.example/login"}}.dump()},
        {http::verb::post, "/api/machines/activity",
            json{{"machine_id", machine}, {"last_activity", "2027-01-15T08:00:00Z"}}.dump()},
        {http::verb::delete_, "/api/machines/" + machine, ""},
    };
    for (const auto& stranger : strangers) {
        for (const auto& request : requests) {
            auto response = send(request.method, request.target, request.body, stranger.authorization);
            EXPECT_EQ(response.result(), http::status::unauthorized) << stranger.name << " " << request.target;
            EXPECT_TRUE(parsed(response).at("error").is_string()) << stranger.name;
            EXPECT_EQ(response.body().find("rented"), std::string::npos) << stranger.name;
        }
    }

    EXPECT_EQ(status(machine), "rented");
    const auto active = parsed(call(http::verb::get, "/api/rentals/active", "", "renter"));
    EXPECT_EQ(active.at("rental_id"), rentalID);
    EXPECT_EQ(active.at("connection_url"), workspace);
    EXPECT_EQ(status(another), "available");
    EXPECT_DOUBLE_EQ(balance("renter"), 100) << "nothing was billed";

    // The token is handed out once, at registration, and nowhere else.
    for (const auto& body : {call(http::verb::get, "/api/machines").body(),
             call(http::verb::get, "/api/rentals/active", "", "renter").body(),
             agentCall(http::verb::get, "/api/machines/" + machine + "/status", machine).body(),
             reportAddress(machine, workspace).body()})
        EXPECT_EQ(body.find(token), std::string::npos) << body;
}

TEST_P(HandlerTest, AnOwnerPausesTheirMachineAndResumesItUnderTheSameRecord)
{
    const auto machine = registerMachine("host", 60);
    const auto another = registerMachine("host2", 60);
    topUp("renter", 100, "pay_1");
    const auto served = parsed(startRental("renter", machine)).at("rental_id").get<std::string>();
    ASSERT_EQ(reportAddress(machine, "https://a.example/?token=t").result(), http::status::ok);
    now += 60'000;
    ASSERT_EQ(stopRental("renter", served, machine).result(), http::status::ok);
    const auto pause = [&](const std::string& authorization, const json& body) {
        return send(http::verb::post, "/api/machines/pause", body.dump(), authorization);
    };
    const auto pauseBody = [&](bool paused) { return json{{"machine_id", machine}, {"paused", paused}}; };
    const auto offered = [&] {
        std::vector<std::string> ids;
        for (const auto& entry : parsed(call(http::verb::get, "/api/machines")))
            ids.push_back(entry.at("id").get<std::string>());
        return ids;
    };

    // Only the machine's own token pauses it; anything else changes nothing.
    const std::string token = machineTokens.at(machine);
    for (const auto& [name, authorization] : {std::pair<std::string, std::string>{"no token", ""},
             {"wrong token", "Bearer " + std::string(token.size(), 'A')},
             {"another machine's token", "Bearer " + machineTokens.at(another)},
             {"the host's identity token", identityBearer("host")}}) {
        auto refused = pause(authorization, pauseBody(true));
        EXPECT_EQ(refused.result(), http::status::unauthorized) << name;
        EXPECT_TRUE(parsed(refused).at("error").is_string()) << name;
    }
    EXPECT_EQ(offered(), (std::vector<std::string>{machine, another}));

    for (const auto& [name, body] : {std::pair<std::string, json>{"no flag", {{"machine_id", machine}}},
             {"a text flag", {{"machine_id", machine}, {"paused", "yes"}}},
             {"a number flag", {{"machine_id", machine}, {"paused", 1}}}}) {
        auto refused = pause("Bearer " + token, body);
        EXPECT_EQ(refused.result(), http::status::bad_request) << name << ": " << refused.body();
    }
    EXPECT_EQ(offered(), (std::vector<std::string>{machine, another})) << "refused bodies change nothing";

    auto paused = pause("Bearer " + token, pauseBody(true));
    ASSERT_EQ(paused.result(), http::status::ok) << paused.body();
    EXPECT_EQ(parsed(paused), (json{{"success", true}}));
    EXPECT_EQ(offered(), std::vector<std::string>{another}) << "a paused machine is not offered";
    auto refused = startRental("renter", machine);
    EXPECT_EQ(refused.result(), http::status::conflict);
    EXPECT_EQ(parsed(refused), (json{{"error", "This machine is paused by its owner."}}));
    EXPECT_EQ(status(machine), "available");

    // A day of pause with the agent still polling: the host stays online, the machine off the list.
    now += day / 2;
    EXPECT_EQ(status(machine), "available");
    now += day / 2;
    EXPECT_EQ(offered(), std::vector<std::string>{}) << "the other host fell silent; this one is paused";
    ASSERT_EQ(status(another), "available");

    ASSERT_EQ(pause("Bearer " + token, pauseBody(false)).result(), http::status::ok);
    const auto list = parsed(call(http::verb::get, "/api/machines"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].at("id"), machine) << "resumed under its id, in its place";
    EXPECT_EQ(list[0].at("rentals"), 1) << "its record stays";
    EXPECT_EQ(list[0].at("served_rentals"), 1);
    EXPECT_EQ(list[0].at("median_ready_seconds"), 0);

    // A pause during a rental leaves the rental running; the machine comes back only when resumed.
    const auto running = parsed(startRental("renter", machine)).at("rental_id").get<std::string>();
    ASSERT_EQ(pause("Bearer " + token, pauseBody(true)).result(), http::status::ok);
    EXPECT_EQ(status(machine), "rented");
    EXPECT_EQ(parsed(call(http::verb::get, "/api/rentals/active", "", "renter")).at("rental_id"), running);
    ASSERT_EQ(stopRental("renter", running, machine).result(), http::status::ok);
    EXPECT_EQ(offered(), std::vector<std::string>{another});

    // An unlisted machine cannot be paused or resumed.
    ASSERT_EQ(agentCall(http::verb::delete_, "/api/machines/" + machine, machine).result(), http::status::ok);
    EXPECT_EQ(pause("Bearer " + token, pauseBody(false)).result(), http::status::not_found);
    EXPECT_EQ(offered(), std::vector<std::string>{another});
}

// The renter's choices of when a rental stops by itself, and the host's reports of notebook use.
TEST_P(HandlerTest, StopChoicesAndActivityReports)
{
    const auto machine = registerMachine("host", 60);
    topUp("renter", 500, "pay_1");
    const auto startWith = [&](const std::string& choices) {
        auto body = json::parse(choices);
        body["machine_id"] = machine;
        return call(http::verb::post, "/api/rentals/start", body.dump(), "renter");
    };
    const struct {
        const char* name;
        const char* choices;
    } refused[] = {
        {"zero hours", R"({"max_minutes": 0})"},
        {"negative", R"({"max_minutes": -30})"},
        {"fractional", R"({"max_minutes": 90.5})"},
        {"over thirty days", R"({"max_minutes": 43201})"},
        {"huge", R"({"max_minutes": 1e300})"},
        {"beyond 64 bits", R"({"max_minutes": 18446744073709551615})"},
        {"a text", R"({"max_minutes": "90"})"},
        {"a flag", R"({"max_minutes": true})"},
        {"idle zero", R"({"idle_minutes": 0})"},
        {"idle negative", R"({"idle_minutes": -1})"},
        {"idle fractional", R"({"idle_minutes": 0.5})"},
        {"idle over thirty days", R"({"idle_minutes": 50000})"},
        {"idle a list", R"({"idle_minutes": [30]})"},
        {"a good one beside a bad one", R"({"max_minutes": 60, "idle_minutes": "30"})"},
    };
    for (const auto& c : refused) {
        const auto response = startWith(c.choices);
        EXPECT_EQ(response.result(), http::status::bad_request) << c.name << ": " << response.body();
        EXPECT_TRUE(parsed(response).at("error").is_string()) << c.name;
        EXPECT_EQ(status(machine), "available") << c.name << ": no rental started";
    }

    const auto started = startWith(R"({"max_minutes": 43200, "idle_minutes": 30})");
    ASSERT_EQ(started.result(), http::status::ok) << started.body();
    ASSERT_EQ(reportAddress(machine, "https://a.example/?token=t").result(), http::status::ok);
    auto active = parsed(call(http::verb::get, "/api/rentals/active", "", "renter"));
    EXPECT_EQ(active.at("max_minutes"), 43200);
    EXPECT_EQ(active.at("idle_minutes"), 30);

    const auto report = [&](const std::string& lastActivity, const std::string& authorization) {
        return send(http::verb::post, "/api/machines/activity",
            json{{"machine_id", machine}, {"last_activity", lastActivity}}.dump(), authorization);
    };
    const std::string agent = "Bearer " + machineTokens.at(machine);
    now += 5 * 60'000;
    const auto taken = report("2027-01-15T08:04:00.123456Z", agent); // the clock reads 08:05
    ASSERT_EQ(taken.result(), http::status::ok) << taken.body();
    EXPECT_EQ(parsed(taken), (json{{"success", true}, {"recorded", true}}));
    const struct {
        const char* name;
        std::string lastActivity;
    } ignored[] = {
        {"not a time", "yesterday"},
        {"no zone", "2027-01-15T08:04:30"},
        {"an impossible date", "2027-02-30T08:04:30Z"},
        {"a day ahead", "2027-01-16T08:04:30Z"},
    };
    for (const auto& c : ignored) {
        const auto response = report(c.lastActivity, agent);
        EXPECT_EQ(response.result(), http::status::ok) << c.name;
        EXPECT_EQ(parsed(response), (json{{"success", true}, {"recorded", false}})) << c.name;
    }
    const auto missing = send(http::verb::post, "/api/machines/activity", json{{"machine_id", machine}}.dump(), agent);
    EXPECT_EQ(missing.result(), http::status::bad_request);
    // Strangers' reports of use would keep the renter paying: they are refused and change nothing.
    for (const auto& authorization :
        {std::string(), identityBearer("host"), "Bearer " + machineTokens.at(registerMachine("other"))}) {
        const auto response = report("2027-01-15T08:05:00Z", authorization);
        EXPECT_EQ(response.result(), http::status::unauthorized) << authorization;
        EXPECT_TRUE(parsed(response).at("error").is_string());
    }

    // Idle 30 minutes from the use at 08:04:00.123: the rental ends then, billed to that moment.
    now = start + 4 * 60'000 + 123 + 30 * 60'000 - 1;
    EXPECT_FALSE(parsed(call(http::verb::get, "/api/rentals/active", "", "renter")).is_null());
    now += 1;
    EXPECT_TRUE(parsed(call(http::verb::get, "/api/rentals/active", "", "renter")).is_null());
    const auto entry = parsed(call(http::verb::get, "/api/ledger", "", "renter")).at(0);
    EXPECT_EQ(entry.at("end_reason"), "idle");
    EXPECT_EQ(entry.at("minutes"), 35) << "from ready at 08:00:00 to 08:34:00.123";
    EXPECT_EQ(entry.at("amount"), -35);
    const auto late = report("2027-01-15T08:34:00Z", agent);
    EXPECT_EQ(late.result(), http::status::conflict) << "nothing runs to take it";
}

TEST_P(HandlerTest, SignedInRoutesNeedAToken)
{
    for (const auto& [method, target] :
        {std::pair{http::verb::post, "/api/rentals/start"}, std::pair{http::verb::get, "/api/rentals/active"},
            std::pair{http::verb::post, "/api/rentals/stop"}, std::pair{http::verb::get, "/api/users/balance"},
            std::pair{http::verb::post, "/api/payments/create-order"},
            std::pair{http::verb::post, "/api/payments/verify"}, std::pair{http::verb::get, "/api/ledger"}}) {
        auto response = call(method, target, "{}");
        EXPECT_EQ(response.result(), http::status::unauthorized) << target;
        EXPECT_TRUE(parsed(response).at("error").is_string()) << target;
    }
    // An expired token is refused even though it was once valid.
    Request request{http::verb::get, "/api/users/balance", 11};
    request.set(http::field::host, "localhost:8787");
    request.set(http::field::authorization, "Bearer " + test::emulatorToken("u", "demo-kestrova", now / 1000 - 7200));
    EXPECT_EQ(std::get<Response>(handleRequest(request, context)).result(), http::status::unauthorized);
}

// A page on a rebinding name reaches this backend with its own name as Host.
TEST_P(HandlerTest, RequestsForAnotherHostAreRefusedBeforeAnything)
{
    const std::string body = json{{"host_id", "h"}, {"gpu_name", "g"}, {"vram_gb", 8}, {"hourly_rate", 5}}.dump();
    for (const std::string host : {"rebind.example:8787", "", "127.0.0.1.rebind.example"}) {
        auto registered = send(http::verb::post, "/api/machines/register", body, "", "app://localhost", host);
        EXPECT_EQ(registered.result(), http::status::misdirected_request) << host;
        EXPECT_TRUE(parsed(registered).at("error").is_string()) << host;
        auto preflight = send(http::verb::options, "/api/rentals/start", "", "", "app://localhost", host);
        EXPECT_EQ(preflight.result(), http::status::misdirected_request) << host;
        EXPECT_EQ(preflight.count(http::field::access_control_allow_methods), 0u) << host;
    }
    EXPECT_EQ(parsed(call(http::verb::get, "/api/machines")), json::array()) << "a refused request stored nothing";
    EXPECT_EQ(send(http::verb::get, "/api/machines", "", "", "", "localhost").result(), http::status::ok);
}

TEST_P(HandlerTest, CorsAnswersAllowedOriginsOnly)
{
    auto allowed = call(http::verb::get, "/api/machines", "", "", "app://localhost");
    EXPECT_EQ(allowed[http::field::access_control_allow_origin], "app://localhost");
    auto other = call(http::verb::get, "/api/machines", "", "", "https://evil.example");
    EXPECT_EQ(other.count(http::field::access_control_allow_origin), 0u);

    auto preflight = call(http::verb::options, "/api/rentals/start", "", "", "app://localhost");
    EXPECT_EQ(preflight.result(), http::status::no_content);
    EXPECT_EQ(preflight[http::field::access_control_allow_origin], "app://localhost");
    EXPECT_NE(preflight[http::field::access_control_allow_headers].find("Authorization"), std::string::npos);
    EXPECT_NE(preflight[http::field::access_control_allow_methods].find("DELETE"), std::string::npos);
    auto refused = call(http::verb::options, "/api/rentals/start", "", "", "https://evil.example");
    EXPECT_EQ(refused.count(http::field::access_control_allow_origin), 0u);
}

TEST_P(HandlerTest, TestCheckoutIssuesPaymentsThatVerify)
{
    context.testCheckout = true;
    auto script = call(http::verb::get, "/dev/checkout.js");
    ASSERT_EQ(script.result(), http::status::ok);
    EXPECT_NE(script.body().find("window.Razorpay"), std::string::npos);
    EXPECT_NE(script[http::field::content_type].find("javascript"), std::string::npos);

    const auto orderID = parsed(call(http::verb::post, "/api/payments/create-order", R"({"amount":60})", "payer"))
                             .at("id")
                             .get<std::string>();
    auto paid = call(http::verb::post, "/dev/checkout/pay", json{{"order_id", orderID}}.dump());
    ASSERT_EQ(paid.result(), http::status::ok) << paid.body();
    auto payment = parsed(paid);
    EXPECT_EQ(payment.at("razorpay_order_id"), orderID);
    payment["amount_paid"] = 60;
    EXPECT_EQ(call(http::verb::post, "/api/payments/verify", payment.dump(), "payer").result(), http::status::ok);
    EXPECT_DOUBLE_EQ(balance("payer"), 60);

    EXPECT_EQ(
        call(http::verb::post, "/dev/checkout/pay", R"({"order_id":"order_none"})").result(), http::status::not_found);
}

// The wait ends on what the host does not know yet: a change before the request answers at once, a
// change during it answers at the next look, no change answers at the time limit with the same status.
TEST_P(HandlerTest, WaitingStatusAnswersOnChange)
{
    const auto machine = registerMachine("host", 60);
    topUp("renter", 100, "pay_1");
    const auto waitFor = [&](const std::string& known, const std::string& wait = "20") {
        return sendForOutcome(http::verb::get, "/api/machines/" + machine + "/status?wait=" + wait + "&known=" + known,
            "", "Bearer " + machineTokens.at(machine));
    };

    // Before: the host still believes the machine free.
    ASSERT_EQ(startRental("renter", machine).result(), http::status::ok);
    EXPECT_EQ(waited(waitFor("available")).answer, (json{{"status", "rented"}}));

    // During: the renter stops while the host waits.
    auto duringStop = waitFor("rented");
    const auto pending = waited(duringStop);
    ASSERT_FALSE(pending.answer);
    EXPECT_EQ(pending.topic, "machine/" + machine);
    EXPECT_EQ(pending.until, now + 20'000);
    EXPECT_EQ(lookAgain(duringStop, false), std::nullopt) << "nothing changed yet";
    const auto rentalID = parsed(call(http::verb::get, "/api/rentals/active", "", "renter")).at("rental_id");
    ASSERT_EQ(stopRental("renter", rentalID, machine).result(), http::status::ok);
    EXPECT_EQ(lookAgain(duringStop, false), (json{{"status", "available"}}));

    // Never: the last look answers with what the host already knows, and counts as contact.
    auto never = waitFor("available", "30");
    ASSERT_FALSE(waited(never).answer);
    EXPECT_EQ(waited(never).until, now + 30'000);
    now += day - 1'000;
    EXPECT_EQ(lookAgain(never, true), (json{{"status", "available"}}));
    now += 2'000;
    EXPECT_EQ(parsed(call(http::verb::get, "/api/machines")).size(), 1U) << "the last look was heard from the host";

    // A machine unlisted during the wait is gone for the host.
    auto unlisted = waitFor("available");
    ASSERT_EQ(agentCall(http::verb::delete_, "/api/machines/" + machine, machine).result(), http::status::ok);
    EXPECT_EQ(lookAgain(unlisted, false), (json{{"error", "Machine not found"}}));
}

TEST_P(HandlerTest, WaitingHostIsHeardFromWithinTheSilenceLimit)
{
    MarketplaceRules quick{*store, [this] { return now; }, {.hostSilence = 10'000, .ready = day}};
    const Context quickContext{quick, {"demo-kestrova", true}, {}, secret, false, [this] { return now; }};
    const auto machine = registerMachine("host", 60);
    Request request{http::verb::get, "/api/machines/" + machine + "/status?wait=30&known=available", 11};
    request.set(http::field::host, "127.0.0.1:8787");
    request.set(http::field::authorization, "Bearer " + machineTokens.at(machine));
    const auto pending = waited(handleRequest(request, quickContext));
    ASSERT_FALSE(pending.answer);
    EXPECT_EQ(pending.until, now + 5'000) << "half the silence limit, not the 30 s asked for";
}

TEST_P(HandlerTest, WaitingActiveRentalAnswersOnReadyAndEnd)
{
    const auto machine = registerMachine("host", 60);
    topUp("renter", 100, "pay_1");
    const auto waitFor = [&](const std::string& known) {
        return sendForOutcome(http::verb::get, "/api/rentals/active?wait=25&known=" + known, "", identityBearer("renter"));
    };

    auto none = waitFor("none");
    ASSERT_FALSE(waited(none).answer);
    EXPECT_EQ(waited(none).topic, "renter/renter");
    EXPECT_EQ(lookAgain(none, false), std::nullopt);
    ASSERT_EQ(startRental("renter", machine).result(), http::status::ok);
    const auto started = lookAgain(none, false);
    ASSERT_TRUE(started && started->is_object());
    const std::string rentalID = started->at("rental_id");

    auto notReady = waitFor(rentalID + ":waiting");
    ASSERT_FALSE(waited(notReady).answer);
    ASSERT_EQ(reportAddress(machine, "https://a.example/?token=t").result(), http::status::ok);
    EXPECT_EQ(lookAgain(notReady, false).value().at("connection_url"), "https://a.example/?token=t");

    // A page that still believes it is waiting learns of the address at once.
    EXPECT_EQ(waited(waitFor(rentalID + ":waiting")).answer.value().at("connection_url"), "https://a.example/?token=t");

    auto ready = waitFor(rentalID + ":ready");
    ASSERT_FALSE(waited(ready).answer);
    EXPECT_EQ(lookAgain(ready, true).value().at("rental_id"), rentalID) << "the time limit answers as it is";
    ASSERT_EQ(stopRental("renter", rentalID, machine).result(), http::status::ok);
    EXPECT_EQ(lookAgain(ready, false), json(nullptr));
    // Another rental's id is not this one: answered at once.
    EXPECT_EQ(waited(waitFor(rentalID + ":ready")).answer, json(nullptr));
}

TEST_P(HandlerTest, WaitParametersOutOfRangeAreRefused)
{
    const auto machine = registerMachine("host", 60);
    const struct {
        const char* query;
        bool status; // for the status route; else the active rental's
    } refused[] = {
        {"wait=0&known=available", true},
        {"wait=-1&known=available", true},
        {"wait=31&known=available", true},
        {"wait=+5&known=available", true},
        {"wait=1.5&known=available", true},
        {"wait=99999999999999999999&known=available", true},
        {"wait=&known=available", true},
        {"wait=five&known=available", true},
        {"wait=5", true},
        {"known=available", true},
        {"wait=5&known=", true},
        {"wait=5&known=busy", true},
        {"wait=5&wait=6&known=available", true},
        {"wait=5&known=available&known=rented", true},
        {"wait=5&known=%zz", true},
        {"wait=5&known=r1", false},
        {"wait=5&known=r1:done", false},
        {"wait=5&known=:ready", false},
        {"wait=0&known=none", false},
    };
    for (const auto& c : refused) {
        const auto response = c.status
            ? agentCall(http::verb::get, "/api/machines/" + machine + "/status?" + c.query, machine)
            : call(http::verb::get, std::string("/api/rentals/active?") + c.query, "", "renter");
        EXPECT_EQ(response.result(), http::status::bad_request) << c.query << ": " << response.body();
        EXPECT_TRUE(json::parse(response.body()).at("error").is_string()) << c.query;
    }
    // Other parameters are not the wait's business, and percent-encoding is read.
    EXPECT_EQ(status(machine), "available");
    EXPECT_EQ(waited(sendForOutcome(http::verb::get, "/api/machines/" + machine + "/status?x=1&wait=5&known=%72ented",
                  "", "Bearer " + machineTokens.at(machine)))
                  .answer,
        (json{{"status", "available"}}));
}

INSTANTIATE_TEST_SUITE_P(Stores, HandlerTest, ::testing::ValuesIn(test::storeFactories()), test::storeName);

} // namespace
} // namespace kestrova::server
