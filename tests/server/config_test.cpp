#include "server/config.hpp"

#include <gtest/gtest.h>

namespace kestrova::server {
namespace {

TEST(Config, DefaultsSuitADevelopmentMachine)
{
    auto config = parseConfig({}, {{"HOME", "/home/dev"}});
    ASSERT_TRUE(config.ok()) << config.failure().message;
    EXPECT_EQ(config.value().listenAddress, "127.0.0.1");
    EXPECT_EQ(config.value().listenPort, 8787);
    EXPECT_EQ(config.value().dbPath, "/home/dev/.local/share/kestrova/devbackend.sqlite3");
    EXPECT_EQ(config.value().projectId, "demo-kestrova");
    EXPECT_TRUE(config.value().emulator);
    EXPECT_EQ(config.value().allowedOrigins, std::vector<std::string>{std::string(shell::enginePageOrigin)});
    EXPECT_EQ(config.value().paymentKeyId, "rzp_test_kestrovadev01");
    EXPECT_FALSE(config.value().paymentKeySecret.empty());
    EXPECT_FALSE(config.value().testCheckout);
    EXPECT_FALSE(config.value().allowRemote);
    EXPECT_EQ(config.value().limits.hostSilence, 30'000);
    EXPECT_EQ(config.value().limits.ready, 300'000);
}

TEST(Config, EnvironmentSetsEverySetting)
{
    const Environment env{{"XDG_DATA_HOME", "/data"}, {"KESTROVA_DEV_LISTEN", "0.0.0.0:0"},
        {"KESTROVA_DEV_ALLOW_REMOTE", "1"}, {"KESTROVA_DEV_PROJECT_ID", "p1"}, {"KESTROVA_DEV_EMULATOR", "0"},
        {"KESTROVA_DEV_ALLOW_ORIGINS", "app://localhost,http://127.0.0.1:5000"},
        {"KESTROVA_DEV_PAYMENT_KEY_ID", "rzp_test_other"}, {"KESTROVA_DEV_PAYMENT_KEY_SECRET", "s3"},
        {"KESTROVA_DEV_TEST_CHECKOUT", "0"}, {"KESTROVA_DEV_HOST_SILENCE_LIMIT", "45"},
        {"KESTROVA_DEV_READY_LIMIT", "600"}};
    auto config = parseConfig({}, env);
    ASSERT_TRUE(config.ok()) << config.failure().message;
    EXPECT_EQ(config.value().listenAddress, "0.0.0.0");
    EXPECT_TRUE(config.value().allowRemote);
    EXPECT_EQ(config.value().listenPort, 0);
    EXPECT_EQ(config.value().dbPath, "/data/kestrova/devbackend.sqlite3");
    EXPECT_EQ(config.value().projectId, "p1");
    EXPECT_FALSE(config.value().emulator);
    EXPECT_EQ(config.value().allowedOrigins, (std::vector<std::string>{"app://localhost", "http://127.0.0.1:5000"}));
    EXPECT_EQ(config.value().paymentKeyId, "rzp_test_other");
    EXPECT_EQ(config.value().paymentKeySecret, "s3");
    EXPECT_FALSE(config.value().testCheckout);
    EXPECT_EQ(config.value().limits.hostSilence, 45'000);
    EXPECT_EQ(config.value().limits.ready, 600'000);
    EXPECT_TRUE(parseConfig({}, {{"KESTROVA_DEV_TEST_CHECKOUT", "1"}}).value().testCheckout);
}

TEST(Config, FlagsWinOverTheEnvironment)
{
    const Environment env{{"KESTROVA_DEV_DB", "/env.db"}, {"KESTROVA_DEV_ALLOW_ORIGINS", "app://env"},
        {"KESTROVA_DEV_HOST_SILENCE_LIMIT", "45"}};
    auto config
        = parseConfig({"--db", "/flag.db", "--listen", "::1:9000", "--allow-origin", "app://a", "--allow-origin",
                          "app://b", "--no-emulator", "--payment-key-secret", "x", "--project-id", "p2",
                          "--host-silence-limit", "1", "--ready-limit", "1000000000"},
            env);
    ASSERT_TRUE(config.ok()) << config.failure().message;
    EXPECT_EQ(config.value().dbPath, "/flag.db");
    EXPECT_EQ(config.value().listenAddress, "::1");
    EXPECT_EQ(config.value().listenPort, 9000);
    EXPECT_EQ(config.value().allowedOrigins, (std::vector<std::string>{"app://a", "app://b"}));
    EXPECT_FALSE(config.value().emulator);
    EXPECT_EQ(config.value().projectId, "p2");
    EXPECT_EQ(config.value().limits.hostSilence, 1'000);
    EXPECT_EQ(config.value().limits.ready, 1'000'000'000'000);
    EXPECT_FALSE(parseConfig({"--ready-limit", "300"}, {{"KESTROVA_DEV_READY_LIMIT", "bad"}}).ok())
        << "a bad variable is refused even under a flag";
}

TEST(Config, RefusesBadArguments)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--listen"},
        {"--listen", "127.0.0.1"},
        {"--listen", "127.0.0.1:70000"},
        {"--listen", "127.0.0.1:80x"},
        {"--db", ""},
        {"--frobnicate"},
        // Outside emulator mode the well-known development secret is not used.
        {"--no-emulator"},
    };
    for (const auto& args : cases) {
        EXPECT_FALSE(parseConfig(args, {}).ok()) << args.front();
    }
    EXPECT_FALSE(parseConfig({}, {{"KESTROVA_DEV_EMULATOR", "maybe"}}).ok());
}

TEST(Config, LimitsAreWholeSecondsFromOneSaidInOneLine)
{
    const std::string bad[] = {"0", "-5", "+5", "1.5", "30s", " 30", "1e3", "0x10", "1000000001", "99999999999999999999"};
    for (const char* flag : {"--host-silence-limit", "--ready-limit"}) {
        for (const auto& value : bad) {
            const auto config = parseConfig({flag, value}, {});
            ASSERT_FALSE(config.ok()) << flag << " " << value;
            EXPECT_EQ(config.failure().message, std::string(flag) + " must be whole seconds, from 1 to 1000000000")
                << value;
        }
        EXPECT_NE(parseConfig({flag}, {}).failure().message.find("needs a value"), std::string::npos);
    }
    for (const char* variable : {"KESTROVA_DEV_HOST_SILENCE_LIMIT", "KESTROVA_DEV_READY_LIMIT"}) {
        const auto config = parseConfig({}, {{variable, "2.5"}});
        ASSERT_FALSE(config.ok()) << variable;
        EXPECT_EQ(config.failure().message, std::string(variable) + " must be whole seconds, from 1 to 1000000000");
    }
    EXPECT_EQ(parseConfig({"--ready-limit", "007"}, {}).value().limits.ready, 7'000);
}

TEST(Config, RefusesRiskyCombinationsSayingWhy)
{
    const struct {
        std::vector<std::string> args;
        std::string message; // the first line; the usage follows
    } cases[] = {
        {{"--test-checkout", "--no-emulator", "--payment-key-secret", "s"},
            "--test-checkout cannot be used with --no-emulator"},
        {{"--listen", "0.0.0.0:8787"}, "--listen 0.0.0.0 reaches beyond this machine: add --allow-remote to mean it"},
        {{"--listen", "192.168.1.5:8787"},
            "--listen 192.168.1.5 reaches beyond this machine: add --allow-remote to mean it"},
        {{"--listen", "localhost:8787"}, "the listen address must be an IP address, such as 127.0.0.1"},
    };
    for (const auto& c : cases) {
        const auto config = parseConfig(c.args, {});
        ASSERT_FALSE(config.ok()) << c.message;
        const auto& text = config.failure().message;
        EXPECT_EQ(text.substr(0, text.find('\n')), c.message);
    }
    EXPECT_TRUE(parseConfig({"--listen", "0.0.0.0:8787", "--allow-remote"}, {}).ok());
    EXPECT_TRUE(parseConfig({"--listen", "127.0.0.9:8787"}, {}).ok());
}

} // namespace
} // namespace kestrova::server
