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
    EXPECT_EQ(config.value().allowedOrigins, std::vector<std::string>{"app://localhost"});
    EXPECT_EQ(config.value().paymentKeyId, "rzp_test_kestrovadev01");
    EXPECT_FALSE(config.value().paymentKeySecret.empty());
    EXPECT_FALSE(config.value().testCheckout);
}

TEST(Config, EnvironmentSetsEverySetting)
{
    const Environment env{{"XDG_DATA_HOME", "/data"}, {"KESTROVA_DEV_LISTEN", "127.0.0.2:0"},
        {"KESTROVA_DEV_PROJECT_ID", "p1"}, {"KESTROVA_DEV_EMULATOR", "0"},
        {"KESTROVA_DEV_ALLOW_ORIGINS", "app://localhost,http://127.0.0.1:5000"},
        {"KESTROVA_DEV_PAYMENT_KEY_ID", "rzp_test_other"}, {"KESTROVA_DEV_PAYMENT_KEY_SECRET", "s3"},
        {"KESTROVA_DEV_TEST_CHECKOUT", "1"}};
    auto config = parseConfig({}, env);
    ASSERT_TRUE(config.ok()) << config.failure().message;
    EXPECT_EQ(config.value().listenAddress, "127.0.0.2");
    EXPECT_EQ(config.value().listenPort, 0);
    EXPECT_EQ(config.value().dbPath, "/data/kestrova/devbackend.sqlite3");
    EXPECT_EQ(config.value().projectId, "p1");
    EXPECT_FALSE(config.value().emulator);
    EXPECT_EQ(config.value().allowedOrigins, (std::vector<std::string>{"app://localhost", "http://127.0.0.1:5000"}));
    EXPECT_EQ(config.value().paymentKeyId, "rzp_test_other");
    EXPECT_EQ(config.value().paymentKeySecret, "s3");
    EXPECT_TRUE(config.value().testCheckout);
}

TEST(Config, FlagsWinOverTheEnvironment)
{
    const Environment env{{"KESTROVA_DEV_DB", "/env.db"}, {"KESTROVA_DEV_ALLOW_ORIGINS", "app://env"}};
    auto config = parseConfig(
        {"--db", "/flag.db", "--listen", "127.0.0.1:9000", "--allow-origin", "app://a", "--allow-origin", "app://b",
            "--no-emulator", "--payment-key-secret", "x", "--test-checkout", "--project-id", "p2"},
        env);
    ASSERT_TRUE(config.ok()) << config.failure().message;
    EXPECT_EQ(config.value().dbPath, "/flag.db");
    EXPECT_EQ(config.value().listenPort, 9000);
    EXPECT_EQ(config.value().allowedOrigins, (std::vector<std::string>{"app://a", "app://b"}));
    EXPECT_FALSE(config.value().emulator);
    EXPECT_TRUE(config.value().testCheckout);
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

} // namespace
} // namespace kestrova::devbackend
