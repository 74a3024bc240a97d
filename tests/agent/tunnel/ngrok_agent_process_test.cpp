// The ngrok agent's start: trusted only once its own log names the API address we chose; every
// other end is a failure that says why. A shell script plays the agent.
#include "agent/tunnel/ngrok_agent_process.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

constexpr const char* webAddress = "127.0.0.1:4040";

platform::ChildLaunch agentScript(const std::string& script) { return {.program = "sh", .arguments = {"-c", script}}; }

std::string logLine(const std::string& address)
{
    return R"(echo '{"lvl":"info","obj":"web","msg":"starting web service","addr":")" + address + R"("}'; )";
}

TEST(NgrokAgentProcess, StartsOnlyWhenTheAgentReportsTheChosenAddress)
{
    const struct {
        const char* name;
        std::string script;
        const char* failure; // empty: started
    } cases[] = {
        {"reports the address", logLine(webAddress) + "sleep 30", ""},
        {"a log line in pieces first", "echo '{\"obj\":'; " + logLine(webAddress) + "sleep 30", ""},
        {"reports another address", logLine("127.0.0.1:9") + "sleep 30",
            "sh serves its API on 127.0.0.1:9, not on 127.0.0.1:4040"},
        {"ends without a word", "exit 1", "sh could not start or ended before serving its API"},
        {"says nothing", "sleep 30", "sh did not report its API within 1 s"},
    };
    for (const auto& c : cases) {
        const auto started = NgrokAgentProcess::start(agentScript(c.script), webAddress, std::chrono::seconds(1), {});
        if (*c.failure == '\0') {
            EXPECT_TRUE(started) << c.name << ": " << started.error().message;
        } else {
            ASSERT_FALSE(started) << c.name;
            EXPECT_EQ(started.error().kind, ErrorKind::failed) << c.name;
            EXPECT_EQ(started.error().message, c.failure) << c.name;
        }
    }
}

TEST(NgrokAgentProcess, AMissingProgramOrAStopIsNoStart)
{
    const auto missing
        = NgrokAgentProcess::start({.program = "kestrova-no-such-agent"}, webAddress, std::chrono::seconds(5), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "kestrova-no-such-agent could not start or ended before serving its API");

    std::stop_source stop;
    stop.request_stop();
    const auto stopped
        = NgrokAgentProcess::start(agentScript("sleep 30"), webAddress, std::chrono::seconds(5), stop.get_token());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, ErrorKind::stopped);
}

} // namespace
} // namespace kestrova
