// The two sides of a rental across networks, for tests/e2e/three_networks.sh, each run in its own
// network namespace:
//   network_walk host SERVER_URL CA_FILE NOTEBOOK_PORT NOTEBOOK_TOKEN
//     registers a machine, prints "machine <id>", and serves each rental through the agent's own
//     endpoint (relay + marketplace tunnel + address report) until killed;
//   network_walk renter SERVER_URL CA_FILE MACHINE_ID PAYMENT_SECRET HOSTS_FILE CLOUD_ADDRESS FILE BYTES
//     tops up, rents the machine, runs print(6*7) in a kernel over its WebSocket, downloads FILE
//     (BYTES long) through the rental's address, stops, checks the bill and that the ended address
//     is refused; prints what it measured. Exits 1 at the first step that fails, saying which.
//     KESTROVA_WALK_HOLD_SECONDS: hold the kernel's WebSocket this long and run the cell again on it.
#include "agent/endpoint/endpoint_task.hpp"
#include "agent/tunnel/marketplace_tunnel.hpp"
#include "backend/marketplace_client.hpp"
#include "server/payment_signature.hpp"
#include "platform/http_transfer.hpp"
#include "platform/url.hpp"
#include "tests/server/unsigned_token.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

namespace {

using namespace kestrova;
using namespace std::chrono_literals;
using nlohmann::json;

[[noreturn]] void fail(const std::string& what)
{
    std::cerr << "network_walk: " << what << std::endl;
    std::exit(1);
}

class HostView final : public AgentView {
public:
    HostView(backend::MarketplaceClient client, backend::MachineCredentials machine)
        : client_(std::move(client)), machine_(std::move(machine))
    {
    }
    std::string ngrokToken() const override { return {}; }
    backend::MarketplaceClient marketplace() const override { return client_; }
    backend::MachineCredentials machine() const override { return machine_; }
    void recordActivity(ActivityKind kind, std::string text) const override
    {
        std::cerr << "host activity: " << activityKindName(kind) << ": " << text << std::endl;
    }

private:
    backend::MarketplaceClient client_;
    backend::MachineCredentials machine_;
};

int host(const std::string& serverURL, const std::string& caFile, const std::string& port, const std::string& token)
{
    const backend::MarketplaceClient client(serverURL, backend::defaultIdleLimit, caFile);
    const auto machine = client.registerMachine({"host-user", "NVIDIA L4", 24, "60", std::nullopt, std::nullopt});
    if (!machine)
        fail("registration: " + machine.error().message);
    std::cout << "machine " << machine->id << std::endl;
    const HostView view(client, *machine);
    auto endpoints = makeWorkspaceEndpointFactory(
        {std::shared_ptr<Tunnel>(makeMarketplaceTunnel(caFile)), {"127.0.0.1", port}, reportToMarketplace()});
    std::unique_ptr<WorkspaceEndpoint> endpoint;
    for (;;) {
        const auto status = client.machineStatus(*machine);
        if (status && *status == "rented" && !endpoint)
            endpoint = endpoints->start(view, token);
        if (status && *status != "rented" && endpoint) {
            endpoint->close();
            endpoint.reset();
        }
        std::this_thread::sleep_for(1s);
    }
}

struct Api {
    std::string serverURL;
    std::string caFile;
    std::string bearer = "Bearer " + server::test::emulatorToken("renter-user", "demo-kestrova",
                             std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());

    json call(const std::string& method, const std::string& path, const json& body = nullptr) const
    {
        const auto reply = platform::transfer({.method = method,
            .url = serverURL + path,
            .body = body.is_null() ? "" : body.dump(),
            .authorization = bearer,
            .timeout = 30s,
            .caFile = caFile});
        if (!reply.completed || reply.status != 200)
            fail(method + " " + path + ": " + reply.reason() + " " + reply.body);
        return json::parse(reply.body, nullptr, false);
    }
};

// Runs print(6*7) in a new kernel over its WebSocket; with `hold`, keeps the WebSocket open that
// long, idle, and runs it again on it. What each run printed.
std::vector<std::string> runSixTimesSeven(
    const std::string& origin, const std::string& caFile, const std::string& token, std::chrono::seconds hold)
{
    const auto kernel = platform::transfer({.method = "POST",
        .url = origin + "/api/kernels",
        .body = "{}",
        .authorization = "token " + token,
        .timeout = 60s,
        .caFile = caFile});
    if (kernel.status != 201 && kernel.status != 200)
        fail("starting a kernel: " + kernel.reason() + " " + kernel.body);
    const auto kernelID = json::parse(kernel.body).at("id").get<std::string>();
    const auto url = platform::parseURL(origin);

    namespace asio = boost::asio;
    namespace websocket = boost::beast::websocket;
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.load_verify_file(caFile);
    websocket::stream<asio::ssl::stream<asio::ip::tcp::socket>> ws(io, tls);
    asio::ip::tcp::resolver resolver(io);
    asio::connect(ws.next_layer().next_layer(), resolver.resolve(url->hostAddress, "443"));
    SSL_set_tlsext_host_name(ws.next_layer().native_handle(), url->hostAddress.c_str());
    ws.next_layer().set_verify_mode(asio::ssl::verify_peer);
    ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(url->hostAddress));
    ws.next_layer().handshake(asio::ssl::stream_base::client);
    ws.handshake(url->host, "/api/kernels/" + kernelID + "/channels?token=" + token);
    // Each request has an id of its own: the server answers a repeated one with nothing.
    auto executeRequest = [](int n) {
        return json{{"header", {{"msg_id", "walk-" + std::to_string(n)}, {"username", "walk"}, {"session", "walk"},
                                          {"msg_type", "execute_request"}, {"version", "5.3"}}},
            {"parent_header", json::object()}, {"metadata", json::object()},
            {"content", {{"code", "print(6*7)"}, {"silent", false}, {"store_history", false},
                            {"user_expressions", json::object()}, {"allow_stdin", false}}},
            {"channel", "shell"}};
    };
    auto streamText = [](const boost::beast::flat_buffer& buffer) -> std::optional<std::string> {
        const auto message = json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
        if (message.is_object() && message.value("msg_type", "") == "stream")
            return message["content"].value("text", "");
        return std::nullopt;
    };
    auto run = [&](int n) {
        ws.write(asio::buffer(executeRequest(n).dump()));
        for (int i = 0; i < 100; ++i) {
            boost::beast::flat_buffer buffer;
            ws.read(buffer);
            if (auto text = streamText(buffer))
                return *text;
        }
        fail("the kernel printed nothing");
    };
    std::vector<std::string> printed{run(1)};
    if (hold.count() > 0) {
        // A read stays pending through the hold, as a browser's does, so the server's pings are
        // answered; the second request goes out while it waits.
        boost::beast::flat_buffer buffer;
        std::optional<std::string> second;
        std::function<void()> readNext = [&] {
            ws.async_read(buffer, [&](boost::system::error_code ec, std::size_t) {
                if (ec)
                    fail("the kernel's WebSocket during the hold: " + ec.message());
                second = streamText(buffer);
                buffer.consume(buffer.size());
                if (!second)
                    readNext();
            });
        };
        readNext();
        io.run_for(hold);
        if (second)
            fail("the kernel printed before it was asked");
        const auto request = executeRequest(2).dump();
        ws.async_write(asio::buffer(request), [](boost::system::error_code ec, std::size_t) {
            if (ec)
                fail("the request after the hold: " + ec.message());
        });
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!second && std::chrono::steady_clock::now() < deadline)
            io.run_for(100ms);
        if (!second)
            fail("nothing printed after the hold");
        printed.push_back(*second);
    }
    return printed;
}

int renter(const std::vector<std::string>& args)
{
    const Api api{args[0], args[1]};
    const std::string& machineID = args[2];
    const std::string& secret = args[3];
    const std::string& hostsFile = args[4];
    const std::string& cloudAddress = args[5];
    const std::string& file = args[6];
    const auto bytes = std::stoull(args[7]);

    const auto order = api.call("POST", "/api/payments/create-order", {{"amount", 500}});
    const auto orderID = order.at("id").get<std::string>();
    api.call("POST", "/api/payments/verify", {{"razorpay_payment_id", "pay_walk0001"}, {"razorpay_order_id", orderID},
        {"razorpay_signature", server::paymentSignature(secret, orderID, "pay_walk0001")}, {"amount_paid", 500}});
    const double before = api.call("GET", "/api/users/balance").at("balance").get<double>();

    const auto started = std::chrono::steady_clock::now();
    const auto rental = api.call("POST", "/api/rentals/start", {{"machine_id", machineID}});
    const auto rentalID = rental.at("rental_id").get<std::string>();
    std::string address;
    while (address.empty()) {
        if (std::chrono::steady_clock::now() - started > 120s)
            fail("the rental never became ready");
        const auto active = api.call("GET", "/api/rentals/active");
        if (active.is_object() && active.contains("connection_url") && active["connection_url"].is_string())
            address = active["connection_url"].get<std::string>();
        if (address.empty())
            std::this_thread::sleep_for(500ms);
    }
    std::cout << "ready after " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count()
              << " ms at " << platform::originOf(address) << std::endl;
    const auto origin = platform::originOf(address);
    const auto name = platform::parseURL(origin)->hostAddress;
    // The rental's own name, learnt only now, goes into this network's hosts file.
    std::ofstream(hostsFile, std::ios::app) << cloudAddress << " " << name << "\n";
    const auto token = address.substr(address.find("token=") + 6);

    const char* holdSetting = std::getenv("KESTROVA_WALK_HOLD_SECONDS");
    const std::chrono::seconds hold(holdSetting ? std::stoll(holdSetting) : 0);
    for (const auto& printed : runSixTimesSeven(origin, api.caFile, token, hold)) {
        if (printed != "42\n")
            fail("print(6*7) printed \"" + printed + "\"");
    }
    std::cout << "print(6*7) -> 42";
    if (hold.count() > 0)
        std::cout << ", and again after the WebSocket was held idle " << hold.count() << " s";
    std::cout << std::endl;

    const auto downloadStart = std::chrono::steady_clock::now();
    const auto download = platform::transfer({.url = origin + "/files/" + file + "?token=" + token,
        .timeout = 300s,
        .caFile = api.caFile});
    if (download.status != 200 || download.body.size() != bytes)
        fail("the download: " + download.reason() + ", " + std::to_string(download.body.size()) + " bytes");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - downloadStart).count();
    std::cout << "downloaded " << bytes << " bytes in " << seconds << " s (" << bytes / seconds / 1e6 << " MB/s)"
              << std::endl;

    api.call("POST", "/api/rentals/stop", {{"rental_id", rentalID}, {"machine_id", machineID}});
    const double after = api.call("GET", "/api/users/balance").at("balance").get<double>();
    if (!(after < before))
        fail("the renter was not billed: " + std::to_string(before) + " then " + std::to_string(after));
    std::cout << "billed " << before - after << " rupees" << std::endl;
    const auto ended = platform::transfer({.url = address, .timeout = 30s, .caFile = api.caFile});
    if (ended.status != 410)
        fail("the ended address answered " + ended.reason());
    std::cout << "ended address: HTTP 410" << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "host")
        return host(args[1], args[2], args[3], args[4]);
    if (args.size() == 9 && args[0] == "renter")
        return renter({args.begin() + 1, args.end()});
    std::cerr << "usage: network_walk host SERVER_URL CA_FILE NOTEBOOK_PORT NOTEBOOK_TOKEN\n"
                 "       network_walk renter SERVER_URL CA_FILE MACHINE_ID PAYMENT_SECRET HOSTS_FILE CLOUD_ADDRESS "
                 "FILE BYTES\n";
    return 2;
}
