// A spare notebook server taken by a rental, with Debian's real notebook server behind the real
// endpoint (local tunnel and relay) and a scripted marketplace: nobody reaches the spare before its
// rental, and the rental gets that very server, its token the rental's.
#include "agent/app.hpp"
#include "agent/endpoint/endpoint_task.hpp"
#include "agent/workspace/local_notebook.hpp"
#include "agent/tunnel/local_tunnel.hpp"
#include "platform/http_transfer.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/scripted_http_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <mutex>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

platform::HttpResult get(const std::string& url)
{
    return platform::transfer({.url = url, .timeout = 5s, .bypassProxy = true});
}

std::vector<fs::path> foldersIn(const fs::path& parent)
{
    std::vector<fs::path> folders;
    if (fs::exists(parent))
        for (const auto& entry : fs::directory_iterator(parent))
            folders.push_back(entry.path());
    return folders;
}

TEST(SpareNotebook, NobodyReachesTheSpareBeforeItsRentalWhichThenServesItAtOnce)
{
    const fs::path workspaces = fs::temp_directory_path() / ("kestrova-spare-" + std::to_string(::getpid()));
    fs::remove_all(workspaces);
    const std::string notebookPort = std::to_string(test::freePort());
    const std::string notebook = "http://127.0.0.1:" + notebookPort;
    const std::string tunnel = "127.0.0.1:" + std::to_string(test::freePort());

    std::mutex mutex;
    std::string status = "available";
    std::vector<std::string> addresses; // reported by the endpoint
    test::ScriptedHttpServer marketplace([&](const test::RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (request.target == "/api/machines/register")
            return test::ScriptedReply{.body = R"({"machine_id":"m-1","machine_token":"machine-secret"})"};
        if (request.target.starts_with("/api/machines/m-1/status"))
            return test::ScriptedReply{.body = nlohmann::json{{"status", status}}.dump()};
        if (request.target == "/api/machines/set-url")
            addresses.push_back(nlohmann::json::parse(request.body).at("url"));
        return test::ScriptedReply{.body = R"({"success":true})"};
    });
    const auto setStatus = [&](std::string to) {
        std::lock_guard lock(mutex);
        status = std::move(to);
    };
    const auto reported = [&] {
        std::lock_guard lock(mutex);
        return addresses;
    };
    const auto spareReadyCount = [](App& app) {
        size_t ready = 0;
        for (const auto& event : nlohmann::json::parse(app.HostActivity()))
            ready += event.at("text") == "Spare workspace ready: the next rental starts at once";
        return ready;
    };

    App app(marketplace.baseURL(), "unused-ngrok-token",
        AgentOptions{.workspace = makeLocalNotebook({.folder = workspaces, .port = notebookPort}),
            .endpoints = makeWorkspaceEndpointFactory(
                {makeLocalTunnel(tunnel), relay::Target{"127.0.0.1", notebookPort}, reportToMarketplace()}),
            .pollInterval = 100ms,
            .notebookOrigin = notebook});
    ASSERT_TRUE(app.StartHosting("uid-1", "49.5").starts_with("✅"));
    ASSERT_TRUE(eventually([&] { return spareReadyCount(app) == 1; }, 90s)) << app.HostActivity();

    // Waiting: no public address serves anything, and the server itself opens to its own token only.
    EXPECT_FALSE(get("http://" + tunnel + "/api/status").completed) << "the tunnel serves the spare";
    EXPECT_EQ(get(notebook + "/api/status").status, 403);
    const auto spareFolders = foldersIn(workspaces);
    ASSERT_EQ(spareFolders.size(), 1u);

    setStatus("rented");
    ASSERT_TRUE(eventually([&] { return !reported().empty(); }, 30s)) << app.HostActivity();
    const std::string address = reported().at(0);
    const auto token = address.substr(address.find("?token=") + 7);
    EXPECT_EQ(get(address.substr(0, address.find("/?token=")) + "/api/status?token=" + token).status, 200)
        << "the address does not open the workspace";
    EXPECT_EQ(foldersIn(workspaces), spareFolders) << "the rental did not get the spare";
    EXPECT_NE(app.HostActivity().find("Rented: the waiting spare workspace serves it"), std::string::npos);

    // After the rental, its workspace is gone and a fresh spare waits.
    setStatus("available");
    ASSERT_TRUE(eventually([&] { return !app.IsRented() && spareReadyCount(app) == 2; }, 90s)) << app.HostActivity();
    const auto next = foldersIn(workspaces);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_NE(next, spareFolders);
    EXPECT_EQ(get(notebook + "/api/status?token=" + token).status, 403) << "the next spare opens to the old token";

    app.StopHosting();
    EXPECT_EQ(foldersIn(workspaces), std::vector<fs::path>{});
    EXPECT_FALSE(get(notebook + "/api/status").completed) << "a spare outlived hosting";
    fs::remove_all(workspaces);
}

} // namespace
} // namespace kestrova
