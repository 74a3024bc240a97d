// host.conf: every key read and checked, the problems one line each with file and line, the
// sample held to the table, and where the state goes.
#include "host/host_settings.hpp"
#include "host/host_settings_table.hpp"
#include "host/host_state.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kestrova::host {
namespace {

TEST(HostSettings, EveryKeyIsRead)
{
    const auto read = parseHostSettings(R"(# a comment
marketplace = https://market.example
price = 49.5
name = rack 7
runner = local
image_namespace = example
tunnel = local
ngrok_authtoken = secret-token
ngrok_path = /opt/ngrok
local_tunnel_address = 127.0.0.1:9000
relay_target = http://127.0.0.1:8899
backend_ca_file =
state_dir = /tmp/state
warm_workspace = no
pause_for_owner = no
)",
        "host.conf");
    ASSERT_TRUE(read.problems.empty()) << read.problems.front();
    const HostSettings& s = read.settings;
    EXPECT_EQ(s.marketplace, "https://market.example");
    EXPECT_EQ(s.price, "49.5");
    EXPECT_EQ(s.name, "rack 7");
    EXPECT_EQ(s.runner, WorkspaceRunnerKind::local);
    EXPECT_EQ(s.imageNamespace, "example");
    EXPECT_EQ(s.tunnel, TunnelKind::local);
    EXPECT_EQ(s.ngrokToken, "secret-token");
    EXPECT_EQ(s.ngrokPath, "/opt/ngrok");
    EXPECT_EQ(s.localTunnelAddress, "127.0.0.1:9000");
    EXPECT_EQ(s.relayTarget, "http://127.0.0.1:8899");
    EXPECT_EQ(s.stateDir, "/tmp/state");
    EXPECT_FALSE(s.warmWorkspace);
    EXPECT_FALSE(s.pauseForOwner);

    const auto agent = agentSettings(s, "/tmp/state");
    EXPECT_EQ(agent.serverURL, s.marketplace);
    EXPECT_EQ(agent.workspaceRunner, WorkspaceRunnerKind::local);
    EXPECT_EQ(agent.tunnel, TunnelKind::local);
    EXPECT_EQ(agent.relayTarget, s.relayTarget);
    EXPECT_EQ(agent.dataDir, "/tmp/state");
    EXPECT_FALSE(agent.warmWorkspace);
}

TEST(HostSettings, EachBadLineIsOneProblemNamingFileLineAndKey)
{
    struct Case {
        std::string line;
        std::string problem; // the start of the one line reported
    };
    const std::vector<Case> cases{
        {"price = fifty", "host.conf:2: price: rupees per hour as a plain number"},
        {"price = -5", "host.conf:2: price: rupees per hour as a plain number"},
        {"price = 50 rupees", "host.conf:2: price: rupees per hour as a plain number"},
        {"runner = podman", "host.conf:2: runner: \"docker\" or \"local\", not \"podman\""},
        {"tunnel = ssh", "host.conf:2: tunnel: \"ngrok\" or \"local\""},
        {"marketplace = http://market.example", "host.conf:2: marketplace: "},
        {"relay_target = ftp://x", "host.conf:2: relay_target: "},
        {"local_tunnel_address = anywhere", "host.conf:2: local_tunnel_address: "},
        {"warm_workspace = true", "host.conf:2: warm_workspace: \"yes\" or \"no\""},
        {"colour = blue", "host.conf:2: unknown key \"colour\""},
        {"just words", "host.conf:2: not a \"key = value\" line"},
        {"name = a", "host.conf:2: name: given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto read = parseHostSettings("name = first\n" + c.line + "\n", "host.conf");
        ASSERT_EQ(read.problems.size(), 1u);
        EXPECT_TRUE(read.problems[0].starts_with(c.problem)) << read.problems[0];
    }
    const auto several = parseHostSettings("price = x\nrunner = y\n", "host.conf");
    EXPECT_EQ(several.problems.size(), 2u);
    EXPECT_EQ(missingForRun(HostSettings{}).size(), 1u);
    EXPECT_TRUE(missingForRun(HostSettings{.price = "50"}).empty());
}

TEST(HostSettings, TheSampleDocumentsEveryKeyAndReadsCleanly)
{
    std::ifstream in(KESTROVA_HOST_SAMPLE);
    std::stringstream text;
    text << in.rdbuf();
    const std::string sample = text.str();
    ASSERT_FALSE(sample.empty());
    for (const auto& row : hostSettingsTable()) {
        SCOPED_TRACE(std::string(row.key));
        const std::string line
            = std::string(row.key) + " =" + (row.example.empty() ? "" : " " + std::string(row.example));
        const auto at = sample.find("# " + std::string(row.description) + "\n");
        ASSERT_NE(at, std::string::npos);
        const auto next = sample.find('\n', at) + 1;
        const std::string keyLine = sample.substr(next, sample.find('\n', next) - next);
        EXPECT_TRUE(keyLine == line || keyLine == "# " + line) << keyLine;
    }
    EXPECT_TRUE(parseHostSettings(sample, "host.conf.sample").problems.empty());
}

TEST(HostSettings, TheStateFolderFollowsTheSettingsThenSystemdThenTheUser)
{
    const platform::Environment env{{"HOME", "/home/u"}};
    EXPECT_EQ(stateFolder({.stateDir = "/srv/k"}, {{"STATE_DIRECTORY", "/var/lib/x"}}, true), "/srv/k");
    EXPECT_EQ(stateFolder({}, {{"STATE_DIRECTORY", "/var/lib/x:/var/lib/y"}}, false), "/var/lib/x");
    EXPECT_EQ(stateFolder({}, env, true), "/var/lib/kestrova-host");
    EXPECT_EQ(stateFolder({}, env, false), "/home/u/.local/state/kestrova-host");
    EXPECT_EQ(stateFolder({}, {{"XDG_STATE_HOME", "/xs"}}, false), "/xs/kestrova-host");
    EXPECT_EQ(configFilePath({{"KESTROVA_HOST_CONFIG", "/c/h.conf"}}), "/c/h.conf");
}

class HostStateFolder : public ::testing::Test {
protected:
    std::filesystem::path folder = std::filesystem::temp_directory_path()
        / ("kestrova-host-state-" + std::to_string(::getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(HostStateFolder, TheLinkIsKeptPrivateAndReplacedWhole)
{
    ASSERT_TRUE(prepareStateFolder(folder));
    EXPECT_FALSE(loadLink(folder));
    ASSERT_TRUE(saveLink(folder, {"https://m.example", "key-1", "alice", "rack"}));
    ASSERT_TRUE(saveLink(folder, {"https://m.example", "key-2", "alice", "rack"}));
    const auto link = loadLink(folder);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->hostKey, "key-2");
    EXPECT_EQ(link->ownerID, "alice");
    struct stat info { };
    ASSERT_EQ(::stat(linkFile(folder).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(linkFile(folder).string() + ".new"));

    ASSERT_TRUE(saveStatus(folder, {.listed = true, .rented = true, .machineID = "m1", .since = "t"}));
    const auto status = loadStatus(folder);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->listed && status->rented && !status->paused);
    EXPECT_EQ(status->machineID, "m1");
}

TEST_F(HostStateFolder, AFolderThatCannotBeWrittenIsRefusedWithALineAndGetsNothing)
{
    // A file where the folder's parent should be: nothing can go in, whoever runs the test.
    {
        std::ofstream(folder.string()) << "not a folder";
    }
    const auto state = folder / "state";
    const auto ready = prepareStateFolder(state);
    ASSERT_FALSE(ready);
    EXPECT_NE(ready.error().message.find("The state folder " + state.string()), std::string::npos)
        << ready.error().message;
    EXPECT_FALSE(saveLink(state, {"https://m.example", "key", "alice", "rack"}));
    EXPECT_FALSE(loadLink(state));
}

} // namespace
} // namespace kestrova::host
