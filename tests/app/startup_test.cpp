// What the program makes of its start before the window opens: the marketplace's description read
// and laid under the user's own settings, the address asked for or taken from the package, the
// earlier description standing in for an unreachable marketplace, and the address written back.
#include "app/marketplace_description.hpp"
#include "app/settings_file.hpp"
#include "app/startup.hpp"

#include "tests/support/file_access.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json goodReply()
{
    return {{"name", "Market One"},
        {"identity", {{"web_config", {{"apiKey", "key-1"}, {"projectId", "p1"}}}, {"emulator_url", "http://127.0.0.1:9099"}}},
        {"payment",
            {{"key_id", "rzp_test_1"}, {"checkout_script_url", "https://pay.example/c.js"}, {"minimum_top_up", 80}}},
        {"tunnel", {{"kind", "local"}}}};
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TempFolder {
public:
    TempFolder() : path_(fs::temp_directory_path() / ("kestrova-startup-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(MarketplaceDescription, ReadsEveryMember)
{
    auto description = readMarketplaceDescription(goodReply().dump());
    ASSERT_TRUE(description) << description.error().message;
    EXPECT_EQ(description->name, "Market One");
    EXPECT_EQ(description->identityWebConfig.at("apiKey"), "key-1");
    EXPECT_EQ(description->identityEmulatorURL, "http://127.0.0.1:9099");
    EXPECT_EQ(description->paymentKeyID, "rzp_test_1");
    EXPECT_EQ(description->checkoutScriptURL, "https://pay.example/c.js");
    EXPECT_EQ(description->minimumTopUp, 80);
    EXPECT_EQ(description->tunnel, TunnelKind::local);
}

TEST(MarketplaceDescription, RefusesRepliesNoMarketplaceWouldSend)
{
    const auto without = [](const json::json_pointer& where) {
        json reply = goodReply();
        reply[where.parent_pointer()].erase(where.back());
        return reply.dump();
    };
    const auto with = [](const json::json_pointer& where, json value) {
        json reply = goodReply();
        reply[where] = std::move(value);
        return reply.dump();
    };
    const struct {
        std::string reply;
        std::string mentions;
    } cases[] = {
        {"<html>hello</html>", "not JSON"},
        {"[1,2,3]", "not JSON"},
        {"", "not JSON"},
        {std::string(maxDescriptionSize + 1, ' '), "far too large"},
        {without("/name"_json_pointer), "no name"},
        {with("/name"_json_pointer, ""), "no name"},
        {with("/name"_json_pointer, 7), "no name"},
        {without("/identity/web_config"_json_pointer), "no identity configuration"},
        {without("/identity/web_config/apiKey"_json_pointer), "no identity key"},
        {with("/identity/emulator_url"_json_pointer, "ftp://x"), "identity emulator"},
        {without("/payment/key_id"_json_pointer), "no payment configuration"},
        {with("/payment/minimum_top_up"_json_pointer, "50"), "no payment configuration"},
        {with("/payment/minimum_top_up"_json_pointer, 0), "minimum top-up"},
        {with("/payment/checkout_script_url"_json_pointer, "http://evil.example/c.js"), "checkout script"},
        {without("/tunnel"_json_pointer), "workspace tunnel"},
        {with("/tunnel/kind"_json_pointer, "carrier-pigeon"), "workspace tunnel"},
    };
    for (const auto& c : cases) {
        auto read = readMarketplaceDescription(c.reply);
        ASSERT_FALSE(read) << c.reply.substr(0, 200);
        EXPECT_NE(read.error().message.find(c.mentions), std::string::npos) << read.error().message;
        EXPECT_EQ(read.error().message.find('\n'), std::string::npos) << "one sentence";
    }
}

TEST(MarketplaceDescription, SettingsGivenByTheUserWin)
{
    auto description = readMarketplaceDescription(goodReply().dump()).value();
    auto settings = parseSettings(R"({"paymentKey": "rzp_mine", "tunnel": "ngrok"})", {}).value();
    applyDescription(description, settings);
    EXPECT_EQ(settings.paymentKey, "rzp_mine");
    EXPECT_EQ(settings.tunnel, TunnelKind::ngrok);
    EXPECT_EQ(settings.firebaseConfig.at("apiKey"), "key-1");
    EXPECT_EQ(settings.authEmulatorURL, "http://127.0.0.1:9099");
    EXPECT_EQ(settings.checkoutScriptURL, "https://pay.example/c.js");
    EXPECT_EQ(settings.marketplaceName, "Market One");
    EXPECT_EQ(settings.minimumTopUp, 80);
}

TEST(MarketplaceOrigin, TakesWhatPeopleTypeAndRefusesTheRest)
{
    const struct {
        const char* typed;
        const char* origin; // null: refused
        const char* mentions = "";
    } cases[] = {
        {"https://market.example.com", "https://market.example.com"},
        {"  market.example.com/ ", "https://market.example.com"},
        {"https://market.example.com:8443", "https://market.example.com:8443"},
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
        {"http://localhost:8787/", "http://localhost:8787"},
        {"", nullptr, "Enter the marketplace's address"},
        {"http://market.example.com", nullptr, "https"},
        {"ftp://market.example.com", nullptr, "https"},
        {"https://market.example.com/api", nullptr, "without a path"},
        {"https://market.example.com/?x=1", nullptr, "without a path, query"},
        {"https://user:pw@market.example.com", nullptr, "user name or password"},
        {"https://market.example.com/#top", nullptr, "without a path"},
        {"https://", nullptr, "not a web address"},
    };
    for (const auto& c : cases) {
        auto origin = marketplaceOrigin(c.typed);
        if (c.origin) {
            ASSERT_TRUE(origin) << c.typed << ": " << origin.error().message;
            EXPECT_EQ(origin.value(), c.origin);
        } else {
            ASSERT_FALSE(origin) << c.typed << " gave " << origin.value();
            EXPECT_NE(origin.error().message.find(c.mentions), std::string::npos) << origin.error().message;
        }
    }
}

class StartupTest : public ::testing::Test {
protected:
    TempFolder folder;
    std::vector<std::string> asked; // the addresses the fetch was asked for
    Result<std::string> answer = goodReply().dump();
    DescriptionFetch fetch = [this](const std::string& url, const std::string&) -> Result<std::string> {
        asked.push_back(url);
        return answer;
    };

    Environment env(const std::string& fileText = "")
    {
        const auto file = folder.path() / "config" / "settings.json";
        if (!fileText.empty()) {
            fs::create_directories(file.parent_path());
            std::ofstream(file) << fileText;
        }
        return {{"KESTROVA_SETTINGS_FILE", file.string()}, {"KESTROVA_DATA_DIR", (folder.path() / "data").string()}};
    }
};

TEST_F(StartupTest, WithoutAnAddressTheWindowAsksAndNothingIsFetched)
{
    const auto startup = prepareStartup(env(), "", fetch);
    EXPECT_TRUE(startup.needsAddress);
    EXPECT_FALSE(startup.ready());
    EXPECT_EQ(startup.problem, "");
    EXPECT_TRUE(asked.empty());
}

TEST_F(StartupTest, ThePackagedAddressIsUsedUnlessTheUserNamesAnother)
{
    auto packaged = prepareStartup(env(), "https://packaged.example", fetch);
    EXPECT_TRUE(packaged.ready()) << packaged.problem;
    EXPECT_EQ(packaged.settings.serverURL, "https://packaged.example");
    EXPECT_EQ(packaged.settings.marketplaceName, "Market One");
    auto own = prepareStartup(env(R"({"backendURL": "https://own.example"})"), "https://packaged.example", fetch);
    EXPECT_EQ(own.settings.serverURL, "https://own.example");
    EXPECT_EQ(asked, (std::vector<std::string>{"https://packaged.example", "https://own.example"}));
    EXPECT_FALSE(prepareStartup(env("{}"), "http://packaged.example", fetch).ready()) << "a packaged address is checked too";
}

TEST_F(StartupTest, AnUnreachableMarketplaceFallsBackToItsEarlierWordOnly)
{
    const auto settings = env(R"({"backendURL": "https://market.example"})");
    answer = failure("The marketplace could not be reached (Connection refused).");
    const auto first = prepareStartup(settings, "", fetch);
    EXPECT_FALSE(first.ready());
    EXPECT_NE(first.problem.find("could not be reached"), std::string::npos) << first.problem;
    EXPECT_NE(first.problem.find("backendURL"), std::string::npos) << "names the key: " << first.problem;
    EXPECT_NE(first.problem.find(first.settingsFile), std::string::npos) << "names the file: " << first.problem;

    answer = goodReply().dump();
    ASSERT_TRUE(prepareStartup(settings, "", fetch).ready());
    answer = failure("The marketplace could not be reached (Connection refused).");
    const auto later = prepareStartup(settings, "", fetch);
    EXPECT_TRUE(later.ready()) << later.problem;
    EXPECT_EQ(later.settings.marketplaceName, "Market One");
    EXPECT_NE(later.notice.find("earlier start"), std::string::npos) << later.notice;

    // Another marketplace's earlier word is not this one's.
    const auto other = prepareStartup(env(R"({"backendURL": "https://other.example"})"), "", fetch);
    EXPECT_FALSE(other.ready());
}

TEST_F(StartupTest, ABrokenSettingsFileIsAProblemNamingIt)
{
    const auto startup = prepareStartup(env(R"({"tunnel": 5})"), "", fetch);
    EXPECT_FALSE(startup.ready());
    EXPECT_NE(startup.problem.find("settings.json"), std::string::npos) << startup.problem;
    EXPECT_NE(startup.problem.find("\"tunnel\""), std::string::npos) << startup.problem;
}

TEST(SettingsFile, WritesOneKeyKeepingTheOthersPrivately)
{
    TempFolder folder;
    const auto file = folder.path() / "new" / "kestrova" / "settings.json";
    ASSERT_TRUE(writeSetting(file.string(), "backendURL", "https://a.example"));
    EXPECT_EQ(json::parse(readFile(file)), json({{"backendURL", "https://a.example"}}));
    EXPECT_EQ(test::accessOfOthers(file), "");
    EXPECT_EQ(test::accessOfOthers(file.parent_path()), "");

    std::ofstream(file) << "// mine\n{\"warmWorkspace\": false, \"backendURL\": \"https://old.example\"}";
    ASSERT_TRUE(writeSetting(file.string(), "backendURL", "https://b.example"));
    EXPECT_EQ(json::parse(readFile(file)), json({{"backendURL", "https://b.example"}, {"warmWorkspace", false}}));
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
        << "no half-written file left beside it";

    std::ofstream(file) << "[not settings";
    const auto refused = writeSetting(file.string(), "backendURL", "https://c.example");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(file.string()), std::string::npos);
    EXPECT_EQ(readFile(file), "[not settings") << "left as it was";
}

// A file where the folder should be stops everyone, root included.
TEST(SettingsFile, AnUnwritablePlaceIsSaidNotThrown)
{
    TempFolder folder;
    std::ofstream(folder.path() / "kestrova") << "a file, not a folder";
    const auto refused
        = writeSetting((folder.path() / "kestrova" / "settings.json").string(), "backendURL", "https://a.example");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("could not be saved"), std::string::npos) << refused.error().message;
}

} // namespace
} // namespace kestrova
