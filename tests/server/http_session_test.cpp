// The server's sessions in this process over real loopback sockets: handling on workers, waiting
// requests that hold no thread, clients that leave while they wait, and a slow payment service.
#include "server/bounded_orders.hpp"
#include "server/listener.hpp"
#include "tests/server/http_client.hpp"
#include "tests/server/store_factories.hpp"
#include "tests/server/unsigned_token.hpp"
#include "tests/support/scripted_http_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kestrova::server {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using test::httpCall;
using test::HttpReply;

// Until `done` holds, or a generous while: the conditions here follow at once from what the test did.
template<class Condition> bool eventually(Condition done)
{
    for (int i = 0; i < 1000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// The composition of the server program around a store in memory, one I/O thread and few workers,
// so that a handler holding a thread it should not shows at once.
class ServedMarketplace {
public:
    ServedMarketplace(unsigned workerCount, std::size_t waitsPerAddress, OrderOpener openOrder = localOrders())
        : quota(waitsPerAddress),
          workers_(workerCount),
          context_{rules, {"demo-kestrova", true}, {}, "secret", false, systemClock, "127.0.0.1", {},
              std::move(openOrder)}
    {
        services_.workers = workers_.get_executor();
        boost::beast::error_code ec;
        listener_ = std::make_shared<Listener>(
            ioc_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0), context_, services_, ec);
        if (ec)
            throw std::runtime_error("cannot listen: " + ec.message());
        listener_->run();
        ioThread_ = std::thread([this] { ioc_.run(); });
    }
    ~ServedMarketplace()
    {
        ioc_.stop();
        ioThread_.join();
        workers_.stop();
        workers_.join();
    }

    HttpReply call(const std::string& method, const std::string& target, const std::string& bearer = "",
        const std::string& body = "")
    {
        test::Headers headers;
        if (!bearer.empty())
            headers.emplace_back("Authorization", "Bearer " + bearer);
        return httpCall("127.0.0.1", port(), method, target, body, headers);
    }
    std::uint16_t port() const { return listener_->localEndpoint().port(); }

    struct Machine {
        std::string id;
        std::string token;
    };
    Machine registerMachine()
    {
        const auto reply = call("POST", "/api/machines/register", "",
            json{{"host_id", "host"}, {"gpu_name", "RTX 4090"}, {"vram_gb", 24}, {"hourly_rate", 60}}.dump())
                               .json();
        return {reply.at("machine_id"), reply.at("machine_token")};
    }
    static std::string renter(const std::string& uid)
    {
        return test::emulatorToken(uid, "demo-kestrova", systemClock() / 1000);
    }
    void fund(const std::string& uid)
    {
        ASSERT_TRUE(store_->write("fund", [&](StoreTransaction& data) -> Result<> {
            data.credit(uid, 100'000);
            return {};
        }));
    }
    std::string statusTarget(const Machine& machine, const std::string& query) const
    {
        return "/api/machines/" + machine.id + "/status?" + query;
    }

    ChangeHub changes;

private:
    std::shared_ptr<Store> store_ = test::storeFactories().front().make();

public:
    MarketplaceRules rules{*store_, systemClock, {}, {},
        [this](const std::string& machineID, const std::string& renterID) {
            changes.announce(machineTopic(machineID));
            changes.announce(renterTopic(renterID));
        }};

    WaitQuota quota;

private:
    // Sessions left at the end go with these two, and use what is above.
    SessionServices services_{{}, changes, quota};
    asio::io_context ioc_{1};
    asio::thread_pool workers_;
    Context context_;
    std::shared_ptr<Listener> listener_;
    std::thread ioThread_;
};

// A connection the test holds open (or closes) itself, with one request written on it.
asio::ip::tcp::socket openWith(asio::io_context& io, std::uint16_t port, const std::string& target, const std::string& bearer)
{
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nAuthorization: Bearer " + bearer + "\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    return socket;
}

TEST(HttpSession, WaitsHoldNoWorkerAndEndOnTheirOwnChange)
{
    ServedMarketplace market(2, 1000);
    std::vector<ServedMarketplace::Machine> machines;
    for (int i = 0; i < 6; ++i)
        machines.push_back(market.registerMachine());
    // More waiters than workers; the first waits long, for a change, the others run out their second.
    std::vector<std::future<HttpReply>> waits;
    for (std::size_t i = 0; i < machines.size(); ++i) {
        const std::string target = market.statusTarget(machines[i], i == 0 ? "wait=30&known=available" : "wait=1&known=available");
        waits.push_back(std::async(std::launch::async, [&market, target, token = machines[i].token] {
            return market.call("GET", target, token);
        }));
    }
    ASSERT_TRUE(eventually([&] { return market.changes.waiting() == machines.size(); }));
    EXPECT_EQ(market.call("GET", "/api/machines").status, 200U) << "the list is answered while all of them wait";

    market.fund("renter");
    const auto started = market.call("POST", "/api/rentals/start", ServedMarketplace::renter("renter"),
        json{{"machine_id", machines[0].id}}.dump());
    ASSERT_EQ(started.status, 200U) << started.body;
    for (std::size_t i = 0; i < waits.size(); ++i) {
        const auto reply = waits[i].get();
        EXPECT_EQ(reply.status, 200U) << i;
        EXPECT_EQ(reply.json(), (json{{"status", i == 0 ? "rented" : "available"}})) << i;
    }
    EXPECT_EQ(market.changes.waiting(), 0U);
}

TEST(HttpSession, AClientThatLeavesReleasesItsWaitAtOnce)
{
    ServedMarketplace market(2, 1000);
    const auto machine = market.registerMachine();
    const auto loopback = asio::ip::make_address("127.0.0.1");
    asio::io_context io;
    {
        auto socket = openWith(io, market.port(), market.statusTarget(machine, "wait=30&known=available"), machine.token);
        ASSERT_TRUE(eventually([&] { return market.changes.waiting() == 1 && market.quota.held(loopback) == 1; }));
    }
    EXPECT_TRUE(eventually([&] { return market.changes.waiting() == 0 && market.quota.held(loopback) == 0; }))
        << "the wait outlived its client";
    EXPECT_EQ(market.call("GET", "/api/machines").status, 200U);
}

TEST(HttpSession, WaitsBeyondTheAddressLimitAreAnsweredAtOnce)
{
    ServedMarketplace market(2, 2);
    const auto machine = market.registerMachine();
    const auto target = market.statusTarget(machine, "wait=30&known=available");
    asio::io_context io;
    auto first = openWith(io, market.port(), target, machine.token);
    auto second = openWith(io, market.port(), target, machine.token);
    ASSERT_TRUE(eventually([&] { return market.changes.waiting() == 2; }));
    const auto third = market.call("GET", target, machine.token);
    EXPECT_EQ(third.status, 200U);
    EXPECT_EQ(third.json(), (json{{"status", "available"}})) << "answered as a server that does not wait would";
    EXPECT_EQ(market.changes.waiting(), 2U);
}

TEST(HttpSession, ASlowPaymentServiceDelaysNoOtherRequest)
{
    // A payment service that does not answer until the test ends, bounded to one order at a time.
    auto service = std::make_unique<kestrova::test::ScriptedHttpServer>(kestrova::test::always({.never = true}));
    ServedMarketplace market(2, 1000,
        boundedOrders(paymentServiceOrders({service->baseURL() + "/v1", "key", "secret"}, [](const std::string&) { }), 1));
    const auto machine = market.registerMachine();
    auto held = std::async(std::launch::async, [&market] {
        return market.call("POST", "/api/payments/create-order", ServedMarketplace::renter("payer"), R"({"amount": 100})");
    });
    ASSERT_TRUE(service->waitFor([](const auto& requests) { return requests.size() == 1; }));
    const auto second = market.call("POST", "/api/payments/create-order", ServedMarketplace::renter("other"), R"({"amount": 100})");
    EXPECT_EQ(second.status, 503U) << second.body;
    EXPECT_TRUE(second.json().at("error").is_string());

    EXPECT_EQ(market.call("GET", "/api/machines").status, 200U);
    EXPECT_EQ(market.call("GET", market.statusTarget(machine, ""), machine.token).json(), (json{{"status", "available"}}));
    EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the order is still held";
    service.reset();
    EXPECT_EQ(held.get().status, 502U) << "a service that hangs up is a bad gateway";
}

} // namespace
} // namespace kestrova::server
