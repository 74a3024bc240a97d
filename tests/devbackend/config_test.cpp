#include "devbackend/config.hpp"

#include <gtest/gtest.h>

namespace kestrova::devbackend {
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
}

TEST(Config, EnvironmentSetsEverySetting)
{
    const Environment env{{"XDG_DATA_HOME", "/data"}, {"KESTROVA_DEV_LISTEN", "0.0.0.0:0"},
        {"KESTROVA_DEV_ALLOW_REMOTE", "1"}, {"KESTROVA_DEV_PROJECT_ID", "p1"}, {"KESTROVA_DEV_EMULATOR", "0"},
        {"KESTROVA_DEV_ALLOW_ORIGINS", "app://localhost,http://127.0.0.1:5000"},
        {"KESTROVA_DEV_PAYMENT_KEY_ID", "rzp_test_other"}, {"KESTROVA_DEV_PAYMENT_KEY_SECRET", "s3"},
        {"KESTROVA_DEV_TEST_CHECKOUT", "0"}};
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
    EXPECT_TRUE(parseConfig({}, {{"KESTROVA_DEV_TEST_CHECKOUT", "1"}}).value().testCheckout);
}

TEST(Config, FlagsWinOverTheEnvironment)
{
    const Environment env{{"KESTROVA_DEV_DB", "/env.db"}, {"KESTROVA_DEV_ALLOW_ORIGINS", "app://env"}};
    auto config
        = parseConfig({"--db", "/flag.db", "--listen", "::1:9000", "--allow-origin", "app://a", "--allow-origin",
                          "app://b", "--no-emulator", "--payment-key-secret", "x", "--project-id", "p2"},
            env);
    ASSERT_TRUE(config.ok()) << config.failure().message;
    EXPECT_EQ(config.value().dbPath, "/flag.db");
    EXPECT_EQ(config.value().listenAddress, "::1");
    EXPECT_EQ(config.value().listenPort, 9000);
    EXPECT_EQ(config.value().allowedOrigins, (std::vector<std::string>{"app://a", "app://b"}));
    EXPECT_FALSE(config.value().emulator);
    EXPECT_EQ(config.value().projectId, "p2");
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
} // namespace kestrova::devbackend
