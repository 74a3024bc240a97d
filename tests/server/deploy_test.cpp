// The deployment of server/README.md on loopback: kestrova-server behind Debian's nginx, which
// terminates TLS with the repository's sample site (server/deploy/nginx.conf) and a certificate
// from a throwaway authority; the host agent's client, as the program builds it from its settings,
// reaches it over https, trusting that authority through its setting. PostgreSQL when
// KESTROVA_TEST_POSTGRES is set, else SQLite.
#include "app/agent_wiring.hpp"
#include "backend/marketplace_client.hpp"
#include "platform/child_process.hpp"
#include "platform/http_transfer.hpp"
#include "tests/server/server_process.hpp"
#include "tests/server/store_factories.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_authority.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrova::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Resolved to loopback by the HTTP client itself, so no name service is involved.
constexpr const char* publicName = "market.localhost";

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Every occurrence; a sample that no longer has the text fails the test rather than drifting.
void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    ASSERT_NE(text.find(from), std::string::npos) << "the sample site no longer has: " << from;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

class BehindNginx : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(KESTROVA_NGINX))
            GTEST_SKIP() << "nginx is not installed (bash scripts/setup.sh installs it)";
        dir = fs::temp_directory_path()
            / ("server-deploy-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_NO_FATAL_FAILURE(makeCertificates());
        startServer();
        ASSERT_NO_FATAL_FAILURE(startNginx());
    }
    void TearDown() override
    {
        nginx.reset();
        server.reset();
        schema.reset();
        fs::remove_all(dir);
    }

    // A throwaway authority, and the public name's certificate signed by it.
    void makeCertificates()
    {
        auto made = kestrova::test::makeTestAuthority(dir, std::string("DNS:") + publicName);
        ASSERT_TRUE(made) << made.error().message;
        authority = std::move(made).value();
    }

    void startServer()
    {
        std::string db = (dir / "db.sqlite3").string();
        if (const auto postgres = test::testPostgresURI()) {
            schema = test::freshPostgresSchema(*postgres);
            db = schema->uri;
        }
        server.emplace(SERVER_PROGRAM,
            std::vector<std::string>{"--db", db, "--public-name", publicName, "--trusted-proxy", "127.0.0.1"});
    }

    // The sample site with this test's name, ports and certificate, in an nginx of its own that
    // runs as the test's user: one process (no workers to change user), everything in `dir`.
    void startNginx()
    {
        httpsPort = kestrova::test::freePort();
        do
            httpPort = kestrova::test::freePort();
        while (httpPort == httpsPort);
        std::string site = readFile(KESTROVA_NGINX_SAMPLE);
        ASSERT_NO_FATAL_FAILURE(replaceAll(site, "listen [::]:80;", ""));
        ASSERT_NO_FATAL_FAILURE(replaceAll(site, "listen [::]:443 ssl http2;", ""));
        ASSERT_NO_FATAL_FAILURE(replaceAll(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(httpPort) + ";"));
        ASSERT_NO_FATAL_FAILURE(
            replaceAll(site, "listen 443 ssl http2;", "listen 127.0.0.1:" + std::to_string(httpsPort) + " ssl http2;"));
        ASSERT_NO_FATAL_FAILURE(
            replaceAll(site, "/etc/letsencrypt/live/market.example.com/fullchain.pem", authority.certificateFile));
        ASSERT_NO_FATAL_FAILURE(
            replaceAll(site, "/etc/letsencrypt/live/market.example.com/privkey.pem", authority.keyFile));
        ASSERT_NO_FATAL_FAILURE(replaceAll(site, "market.example.com", publicName));
        ASSERT_NO_FATAL_FAILURE(replaceAll(site, "127.0.0.1:8787", "127.0.0.1:" + std::to_string(server->port())));
        writeFile(dir / "kestrova.conf", site);

        const std::string d = dir.string();
        writeFile(dir / "nginx.conf",
            "daemon off;\nmaster_process off;\npid " + d + "/nginx.pid;\nerror_log " + d
                + "/error.log info;\nevents { worker_connections 64; }\nhttp {\n  access_log " + d
                + "/access.log;\n  client_body_temp_path " + d + "/client_body;\n  proxy_temp_path " + d
                + "/proxy;\n  fastcgi_temp_path " + d + "/fastcgi;\n  uwsgi_temp_path " + d
                + "/uwsgi;\n  scgi_temp_path " + d + "/scgi;\n  include " + d + "/kestrova.conf;\n}\n");
        auto started = platform::ChildProcess::start({.program = KESTROVA_NGINX,
            .arguments = {"-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
            .captureOutput = false});
        ASSERT_TRUE(started) << "nginx could not be started";
        nginx = std::move(started).value();
        const bool listening = kestrova::test::eventually(
            [&] { return overHttps("GET", "/api/machines").status != 0 || !nginx->running(); }, 15s);
        ASSERT_TRUE(listening && nginx->running()) << "nginx did not come up:\n" << readFile(dir / "error.log");
    }

    // The host agent's client, from the program's settings: the backend's address and, when
    // `trustTheAuthority`, the deployment's certificate authority.
    backend::MarketplaceClient agentClient(bool trustTheAuthority) const
    {
        Environment env{{"KESTROVA_BACKEND_URL", origin()}, {"KESTROVA_DATA_DIR", dir.string()}};
        if (trustTheAuthority)
            env["KESTROVA_BACKEND_CA_FILE"] = authority.caFile;
        const auto settings = parseSettings({}, env);
        if (!settings)
            throw std::runtime_error(settings.error().message);
        const App agent(settings->serverURL, "", agentOptions(settings.value(), env));
        return agent.marketplace();
    }

    std::string origin() const { return std::string("https://") + publicName + ":" + std::to_string(httpsPort); }

    platform::HttpResult overHttps(const std::string& method, const std::string& path) const
    {
        return platform::transfer(
            {.method = method, .url = origin() + path, .timeout = 10s, .caFile = authority.caFile});
    }

    nlohmann::json listedMachines() const
    {
        const auto reply = overHttps("GET", "/api/machines");
        EXPECT_EQ(reply.status, 200) << reply.reason() << " " << reply.body;
        return nlohmann::json::parse(reply.body, nullptr, false);
    }

    fs::path dir;
    kestrova::test::TestAuthority authority;
    std::shared_ptr<test::FreshPostgresSchema> schema;
    std::optional<test::ServerProcess> server;
    std::optional<platform::ChildProcess> nginx;
    unsigned short httpsPort = 0;
    unsigned short httpPort = 0;
    const backend::Registration machine{.hostID = "host-1", .gpuName = "RTX 4090", .vramGb = 24, .hourlyRate = "60"};
};

TEST_F(BehindNginx, TheAgentsClientListsReportsAndLeavesOverHttps)
{
    const auto client = agentClient(true);
    const auto registered = client.registerMachine(machine);
    ASSERT_TRUE(registered) << registered.error().message;
    EXPECT_FALSE(registered->token.empty());
    const backend::MachineCredentials credentials = registered.value();

    EXPECT_EQ(client.machineStatus(credentials).valueOr(""), "available");
    const auto listed = listedMachines();
    ASSERT_TRUE(listed.is_array() && listed.size() == 1) << listed;
    EXPECT_EQ(listed[0].at("id"), credentials.id);

    // The server's own refusal comes back through the proxy: nobody rents the machine yet.
    const auto report = client.reportURL(credentials, "https://workspace.example/");
    EXPECT_FALSE(report);
    EXPECT_NE(report.error().message.find("409"), std::string::npos) << report.error().message;

    EXPECT_TRUE(client.removeMachine(credentials));
    EXPECT_FALSE(client.machineStatus(credentials)) << "unlisted";
    EXPECT_EQ(listedMachines(), nlohmann::json::array());
}

TEST_F(BehindNginx, WithoutTheDeploymentsAuthorityTheClientSendsNothing)
{
    const auto registered = agentClient(false).registerMachine(machine);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().kind, ErrorKind::unavailable);
    EXPECT_NE(registered.error().message.find("certificate"), std::string::npos) << registered.error().message;
    EXPECT_EQ(listedMachines(), nlohmann::json::array());
}

TEST_F(BehindNginx, PlainHttpIsSentToHttps)
{
    const auto reply = platform::transfer(
        {.url = std::string("http://") + publicName + ":" + std::to_string(httpPort) + "/api/machines",
            .timeout = 10s});
    EXPECT_EQ(reply.status, 301) << reply.reason();
}

} // namespace
} // namespace kestrova::server
