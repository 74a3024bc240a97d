#include "server/config.hpp"
#include "server/config_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace kestrova::server {
namespace {

TEST(Config, DefaultsSuitADevelopmentMachine)
{
    auto config = parseConfig({}, {{"HOME", "/home/dev"}});
    ASSERT_TRUE(config.ok()) << config.error().message;
    EXPECT_EQ(config.value().listenAddress, "127.0.0.1");
    EXPECT_EQ(config.value().listenPort, 8787);
    EXPECT_EQ(config.value().dbPath, "/home/dev/.local/share/kestrova/kestrova-server.sqlite3");
    EXPECT_EQ(config.value().projectID, "demo-kestrova");
    EXPECT_TRUE(config.value().emulator);
    // Every window engine's page, whichever engine this build would pick.
    EXPECT_EQ(config.value().allowedOrigins,
        (std::vector<std::string>{"app://localhost", "https://kestrova.localhost"}));
    EXPECT_EQ(config.value().paymentKeyID, "rzp_test_kestrovadev01");
    EXPECT_FALSE(config.value().paymentKeySecret.empty());
    EXPECT_FALSE(config.value().testCheckout);
    EXPECT_FALSE(config.value().allowRemote);
    EXPECT_EQ(config.value().limits.hostSilence, 30'000);
    EXPECT_EQ(config.value().limits.ready, 300'000);
    EXPECT_EQ(config.value().paymentAPIURL, "https://api.razorpay.com/v1");
    EXPECT_TRUE(config.value().publicNames.empty());
    EXPECT_TRUE(config.value().trustedProxies.empty());
}

TEST(Config, EnvironmentSetsEverySetting)
{
    const Environment env{{"XDG_DATA_HOME", "/data"}, {"KESTROVA_SERVER_LISTEN", "0.0.0.0:0"},
        {"KESTROVA_SERVER_ALLOW_REMOTE", "1"}, {"KESTROVA_SERVER_PROJECT_ID", "p1"}, {"KESTROVA_SERVER_EMULATOR", "0"},
        {"KESTROVA_SERVER_ALLOW_ORIGINS", "app://localhost,http://127.0.0.1:5000"},
        {"KESTROVA_SERVER_PAYMENT_KEY_ID", "rzp_test_other"}, {"KESTROVA_SERVER_PAYMENT_KEY_SECRET", "s3"},
        {"KESTROVA_SERVER_TEST_CHECKOUT", "0"}, {"KESTROVA_SERVER_HOST_SILENCE_LIMIT", "45"},
        {"KESTROVA_SERVER_READY_LIMIT", "600"}, {"KESTROVA_SERVER_PAYMENT_API_URL", "http://127.0.0.1:9000/v1/"},
        {"KESTROVA_SERVER_PUBLIC_NAMES", "Market.Example.com,kestrova.example.org"},
        {"KESTROVA_SERVER_TRUSTED_PROXIES", "127.0.0.1,::1"}};
    auto config = parseConfig({}, env);
    ASSERT_TRUE(config.ok()) << config.error().message;
    EXPECT_EQ(config.value().listenAddress, "0.0.0.0");
    EXPECT_TRUE(config.value().allowRemote);
    EXPECT_EQ(config.value().listenPort, 0);
    EXPECT_EQ(config.value().dbPath, "/data/kestrova/kestrova-server.sqlite3");
    EXPECT_EQ(config.value().projectID, "p1");
    EXPECT_FALSE(config.value().emulator);
    EXPECT_EQ(config.value().allowedOrigins, (std::vector<std::string>{"app://localhost", "http://127.0.0.1:5000"}));
    EXPECT_EQ(config.value().paymentKeyID, "rzp_test_other");
    EXPECT_EQ(config.value().paymentKeySecret, "s3");
    EXPECT_FALSE(config.value().testCheckout);
    EXPECT_EQ(config.value().limits.hostSilence, 45'000);
    EXPECT_EQ(config.value().limits.ready, 600'000);
    EXPECT_EQ(config.value().paymentAPIURL, "http://127.0.0.1:9000/v1") << "paths are appended to it";
    EXPECT_EQ(config.value().publicNames, (std::vector<std::string>{"market.example.com", "kestrova.example.org"}));
    EXPECT_EQ(config.value().trustedProxies,
        (std::vector{boost::asio::ip::make_address("127.0.0.1"), boost::asio::ip::make_address("::1")}));
    EXPECT_TRUE(parseConfig({}, {{"KESTROVA_SERVER_TEST_CHECKOUT", "1"}}).value().testCheckout);
}

TEST(Config, FlagsWinOverTheEnvironment)
{
    const Environment env{{"KESTROVA_SERVER_DB", "/env.db"}, {"KESTROVA_SERVER_ALLOW_ORIGINS", "app://env"},
        {"KESTROVA_SERVER_HOST_SILENCE_LIMIT", "45"}, {"KESTROVA_SERVER_PUBLIC_NAMES", "env.example"},
        {"KESTROVA_SERVER_TRUSTED_PROXIES", "10.0.0.1"}, {"KESTROVA_SERVER_PAYMENT_API_URL", "https://env.example/v1"}};
    auto config = parseConfig(
        {"--db", "/flag.db", "--listen", "::1:9000", "--allow-origin", "app://a", "--allow-origin", "app://b",
            "--no-emulator", "--payment-key-secret", "x", "--project-id", "p2", "--host-silence-limit", "1",
            "--ready-limit", "1000000000", "--public-name", "a.example", "--public-name", "b.example",
            "--trusted-proxy", "127.0.0.1", "--payment-api-url", "https://flag.example/v1"},
        env);
    ASSERT_TRUE(config.ok()) << config.error().message;
    EXPECT_EQ(config.value().dbPath, "/flag.db");
    EXPECT_EQ(config.value().listenAddress, "::1");
    EXPECT_EQ(config.value().listenPort, 9000);
    EXPECT_EQ(config.value().allowedOrigins, (std::vector<std::string>{"app://a", "app://b"}));
    EXPECT_FALSE(config.value().emulator);
    EXPECT_EQ(config.value().projectID, "p2");
    EXPECT_EQ(config.value().limits.hostSilence, 1'000);
    EXPECT_EQ(config.value().limits.ready, 1'000'000'000'000);
    EXPECT_EQ(config.value().publicNames, (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(config.value().trustedProxies, std::vector{boost::asio::ip::make_address("127.0.0.1")});
    EXPECT_EQ(config.value().paymentAPIURL, "https://flag.example/v1");
    EXPECT_FALSE(parseConfig({"--ready-limit", "300"}, {{"KESTROVA_SERVER_READY_LIMIT", "bad"}}).ok())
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
    EXPECT_FALSE(parseConfig({}, {{"KESTROVA_SERVER_EMULATOR", "maybe"}}).ok());
}

TEST(Config, LimitsAreWholeSecondsFromOneSaidInOneLine)
{
    const std::string bad[] = {"0", "-5", "+5", "1.5", "30s", " 30", "1e3", "0x10", "1000000001", "99999999999999999999"};
    for (const char* flag : {"--host-silence-limit", "--ready-limit"}) {
        for (const auto& value : bad) {
            const auto config = parseConfig({flag, value}, {});
            ASSERT_FALSE(config.ok()) << flag << " " << value;
            EXPECT_EQ(config.error().message, std::string(flag) + " must be whole seconds, from 1 to 1000000000")
                << value;
        }
        EXPECT_NE(parseConfig({flag}, {}).error().message.find("needs a value"), std::string::npos);
    }
    for (const char* variable : {"KESTROVA_SERVER_HOST_SILENCE_LIMIT", "KESTROVA_SERVER_READY_LIMIT"}) {
        const auto config = parseConfig({}, {{variable, "2.5"}});
        ASSERT_FALSE(config.ok()) << variable;
        EXPECT_EQ(config.error().message, std::string(variable) + " must be whole seconds, from 1 to 1000000000");
    }
    EXPECT_EQ(parseConfig({"--ready-limit", "007"}, {}).value().limits.ready, 7'000);
}

TEST(Config, MalformedDeploymentSettingsAreRefusedInOneLine)
{
    const struct {
        std::vector<std::string> args;
        Environment env;
        std::string message;
    } cases[] = {
        {{"--public-name", "https://market.example.com"}, {},
            "--public-name https://market.example.com is not a host name, such as market.example.com"},
        {{"--public-name", "market.example.com:443"}, {},
            "--public-name market.example.com:443 is not a host name, such as market.example.com"},
        {{"--public-name", "a..example"}, {},
            "--public-name a..example is not a host name, such as market.example.com"},
        {{}, {{"KESTROVA_SERVER_PUBLIC_NAMES", "ok.example,bad name"}},
            "KESTROVA_SERVER_PUBLIC_NAMES bad name is not a host name, such as market.example.com"},
        {{"--trusted-proxy", "localhost"}, {}, "--trusted-proxy localhost is not an IP address, such as 127.0.0.1"},
        {{"--trusted-proxy", "10.0.0.0/8"}, {}, "--trusted-proxy 10.0.0.0/8 is not an IP address, such as 127.0.0.1"},
        {{}, {{"KESTROVA_SERVER_TRUSTED_PROXIES", "127.0.0.1,proxy"}},
            "KESTROVA_SERVER_TRUSTED_PROXIES proxy is not an IP address, such as 127.0.0.1"},
        {{"--payment-api-url", "ftp://api.example"}, {}, "--payment-api-url must be an http or https address"},
        {{"--payment-api-url", "https://rzp_test_x:secret@api.example/v1"}, {},
            "--payment-api-url must not carry a user name or password: use --payment-key-id and --payment-key-secret"},
        {{"--public-name"}, {}, "--public-name needs a value"},
        {{"--trusted-proxy", ""}, {}, "--trusted-proxy needs a value"},
    };
    for (const auto& c : cases) {
        const auto config = parseConfig(c.args, c.env);
        ASSERT_FALSE(config.ok()) << c.message;
        const auto& text = config.error().message;
        EXPECT_EQ(text.substr(0, text.find('\n')), c.message);
        if (!c.message.ends_with("needs a value")) {
            EXPECT_EQ(text.find('\n'), std::string::npos) << "one line: " << text;
        }
    }
}

TEST(Config, MoneySettingsAreReadToTheHundredth)
{
    const struct {
        std::vector<std::string> args;
        std::int64_t feeBasisPoints;
        Paise payoutMinimum;
        Millis reconcileEvery;
    } accepted[] = {
        {{}, 0, 10'000, 0},
        {{"--platform-fee-percent", "12.5", "--payout-minimum", "250"}, 1'250, 25'000, 0},
        {{"--platform-fee-percent", "0.01", "--payout-minimum", "0.5"}, 1, 50, 0},
        {{"--platform-fee-percent", "99.99", "--reconcile-every", "600"}, 9'999, 10'000, 600'000},
        {{"--platform-fee-percent", "7", "--reconcile-every", "0"}, 700, 10'000, 0},
    };
    for (const auto& c : accepted) {
        const auto config = parseConfig(c.args, {});
        ASSERT_TRUE(config.ok()) << config.error().message;
        EXPECT_EQ(config.value().money.feeBasisPoints, c.feeBasisPoints);
        EXPECT_EQ(config.value().money.payoutMinimum, c.payoutMinimum);
        EXPECT_EQ(config.value().reconcileEvery, c.reconcileEvery);
    }
    const std::string feeProblem
        = "--platform-fee-percent must be a percentage from 0 to below 100, with two decimals at most";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } refused[] = {
        {{"--platform-fee-percent", "100"}, feeProblem},
        {{"--platform-fee-percent", "12.345"}, feeProblem},
        {{"--platform-fee-percent", "-1"}, feeProblem},
        {{"--platform-fee-percent", "5."}, feeProblem},
        {{"--platform-fee-percent", "1e1"}, feeProblem},
        {{"--payout-minimum", "0"}, "--payout-minimum must be rupees above 0, with two decimals at most"},
        {{"--reconcile-every", "-5"}, "--reconcile-every must be whole seconds, from 0 (never) to 1000000000"},
        {{"--payouts-api-url", "https://k:s@payouts.example/v1"},
            "--payouts-api-url must not carry a user name or password: use --payment-key-id and "
            "--payment-key-secret"},
    };
    for (const auto& c : refused) {
        const auto config = parseConfig(c.args, {});
        ASSERT_FALSE(config.ok()) << c.message;
        EXPECT_EQ(config.error().message, c.message);
    }
    // Outside emulator mode no known webhook secret stands in: webhooks stay refused until one is set.
    const auto signedOnly = parseConfig({"--no-emulator", "--payment-key-secret", "s"}, {});
    ASSERT_TRUE(signedOnly.ok()) << signedOnly.error().message;
    EXPECT_TRUE(signedOnly.value().paymentWebhookSecret.empty());
    EXPECT_FALSE(parseConfig({}, {}).value().paymentWebhookSecret.empty());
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
        const auto& text = config.error().message;
        EXPECT_EQ(text.substr(0, text.find('\n')), c.message);
    }
    EXPECT_TRUE(parseConfig({"--listen", "0.0.0.0:8787", "--allow-remote"}, {}).ok());
    EXPECT_TRUE(parseConfig({"--listen", "127.0.0.9:8787"}, {}).ok());
}

TEST(Config, OldVariableNamesStillReadEachNamedOnceInTheLog)
{
    const Environment newNames{{"KESTROVA_SERVER_DB", "/new.db"}, {"KESTROVA_SERVER_PROJECT_ID", "p-new"}};
    ASSERT_TRUE(parseConfig({}, newNames).ok());
    EXPECT_TRUE(parseConfig({}, newNames).value().notices.empty()) << "nothing to say about the new names";

    const Environment oldNames{{"KESTROVA_DEV_DB", "/old.db"}, {"KESTROVA_DEV_ALLOW_ORIGINS", "app://a,app://b"},
        {"KESTROVA_DEV_EMULATOR", "0"}, {"KESTROVA_DEV_PAYMENT_KEY_SECRET", "s"},
        {"KESTROVA_DEV_READY_LIMIT", "60"}, {"KESTROVA_SERVER_PROJECT_ID", "p-new"},
        {"KESTROVA_DEV_PROJECT_ID", ""}, {"KESTROVA_SERVER_IDENTITY_WEB_CONFIG", R"({"apiKey":"k"})"}};
    auto config = parseConfig({}, oldNames);
    ASSERT_TRUE(config.ok()) << config.error().message;
    EXPECT_EQ(config.value().dbPath, "/old.db");
    EXPECT_EQ(config.value().allowedOrigins, (std::vector<std::string>{"app://a", "app://b"}));
    EXPECT_FALSE(config.value().emulator);
    EXPECT_EQ(config.value().paymentKeySecret, "s");
    EXPECT_EQ(config.value().limits.ready, 60'000);
    EXPECT_EQ(config.value().projectID, "p-new") << "an empty old variable is not set";
    EXPECT_EQ(config.value().notices,
        (std::vector<std::string>{"KESTROVA_DEV_DB was read: its new name is KESTROVA_SERVER_DB",
            "KESTROVA_DEV_EMULATOR was read: its new name is KESTROVA_SERVER_EMULATOR",
            "KESTROVA_DEV_ALLOW_ORIGINS was read: its new name is KESTROVA_SERVER_ALLOW_ORIGINS",
            "KESTROVA_DEV_PAYMENT_KEY_SECRET was read: its new name is KESTROVA_SERVER_PAYMENT_KEY_SECRET",
            "KESTROVA_DEV_READY_LIMIT was read: its new name is KESTROVA_SERVER_READY_LIMIT"}));

    const auto refused = parseConfig({}, {{"KESTROVA_DEV_TRUSTED_PROXIES", "proxy"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "KESTROVA_DEV_TRUSTED_PROXIES proxy is not an IP address, such as 127.0.0.1")
        << "a refusal names the variable as it was set";

    // The packaged service sets KESTROVA_SERVER_DB; an operator's settings file from before may set
    // KESTROVA_DEV_DB: neither may win quietly.
    const auto both = parseConfig({}, {{"KESTROVA_SERVER_DB", "/var/lib/a.sqlite3"}, {"KESTROVA_DEV_DB", "postgresql://db"}});
    ASSERT_FALSE(both.ok());
    EXPECT_EQ(both.error().message,
        "KESTROVA_DEV_DB and KESTROVA_SERVER_DB are set to different values: keep only KESTROVA_SERVER_DB");
    const auto same = parseConfig({}, {{"KESTROVA_SERVER_DB", "/same.db"}, {"KESTROVA_DEV_DB", "/same.db"}});
    ASSERT_TRUE(same.ok()) << same.error().message;
    EXPECT_EQ(same.value().dbPath, "/same.db");
}

TEST(Config, TheFormerDatabaseFileIsUsedUntilTheNewOneExists)
{
    namespace fs = std::filesystem;
    const auto data = fs::temp_directory_path() / ("config-test-" + std::to_string(::getpid()));
    const auto folder = data / "kestrova";
    const struct {
        const char* name;
        std::vector<const char*> present;
        const char* expected;
    } cases[] = {
        {"a fresh data folder", {}, "kestrova-server.sqlite3"},
        {"only the former file", {"devbackend.sqlite3"}, "devbackend.sqlite3"},
        {"both files", {"devbackend.sqlite3", "kestrova-server.sqlite3"}, "kestrova-server.sqlite3"},
        {"only the new file", {"kestrova-server.sqlite3"}, "kestrova-server.sqlite3"},
    };
    for (const auto& c : cases) {
        fs::remove_all(data);
        fs::create_directories(folder);
        for (const char* file : c.present)
            std::ofstream(folder / file) << "x";
        const auto config = parseConfig({}, {{"XDG_DATA_HOME", data.string()}});
        ASSERT_TRUE(config.ok()) << config.error().message;
        EXPECT_EQ(config.value().dbPath, (folder / c.expected).string()) << c.name;
    }
    fs::remove_all(data);
}

std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    EXPECT_TRUE(file) << path;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(Config, EachRowHasItsOwnFlagAndVariable)
{
    std::set<std::string_view> flags;
    std::set<std::string_view> variables;
    for (const auto& setting : configTable()) {
        EXPECT_TRUE(setting.flag.starts_with("--")) << setting.flag;
        EXPECT_TRUE(setting.env.starts_with("KESTROVA_SERVER_")) << setting.env << ": its old name is derived from it";
        EXPECT_TRUE(flags.insert(setting.flag).second) << setting.flag << " twice";
        EXPECT_TRUE(setting.offFlag.empty() || flags.insert(setting.offFlag).second) << setting.offFlag << " twice";
        EXPECT_TRUE(variables.insert(setting.env).second) << setting.env << " twice";
        EXPECT_EQ(std::holds_alternative<bool Config::*>(setting.member), setting.valueName.empty())
            << setting.flag << ": the usage line shows a value for every flag that takes one";
    }
}

// An operator learns the settings from these; a setting added, renamed or dropped in the table
// must show there too.
TEST(Config, DocumentsNameEverySettingOfTheTableAndNoOther)
{
    std::set<std::string> variables;
    for (const auto& setting : configTable())
        variables.emplace(setting.env);
    const std::regex variableName("KESTROVA_(SERVER|DEV)_[A-Z_]+");
    for (const char* document : {"/server/README.md", "/packaging/server/server.env",
             "/packaging/server/kestrova-server.1", "/packaging/server/kestrova-server.service.in"}) {
        // The man page writes each hyphen as \-.
        const std::string text = std::regex_replace(
            fileText(std::string(KESTROVA_SOURCE_DIR) + document), std::regex(R"(\\-)"), "-");
        std::set<std::string> named;
        // @KESTROVA_SERVER_PROGRAM@ and the like are the build's, filled in when it installs the unit.
        const std::string scanned = std::regex_replace(text, std::regex("@[A-Z_]+@"), "");
        for (std::sregex_iterator it(scanned.begin(), scanned.end(), variableName), end; it != end; ++it)
            named.insert(it->str());
        for (const auto& name : named)
            EXPECT_TRUE(variables.contains(name)) << document << " names " << name << ", not a setting";
        if (std::string_view(document).ends_with(".service.in"))
            continue; // sets only what a service needs
        for (const auto& name : variables)
            EXPECT_TRUE(named.contains(name)) << document << " does not name " << name;
        if (std::string_view(document).ends_with(".env"))
            continue; // variables only
        for (const auto& setting : configTable()) {
            for (const auto flag : {setting.flag, setting.offFlag}) {
                if (!flag.empty()) {
                    EXPECT_NE(text.find(flag), std::string::npos) << document << " does not name " << flag;
                }
            }
        }
    }
}

} // namespace
} // namespace kestrova::server
