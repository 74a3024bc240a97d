// app/settings.sample.json against the settings table: the same keys, each documented with its
// variable and the table's description, and loadable as it is.
#include "app/settings_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace kestrova {
namespace {

std::string sampleText()
{
    std::ifstream in(KESTROVA_SETTINGS_SAMPLE);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SettingsSample, HoldsExactlyTheKeysOfTheTable)
{
    const auto sample = nlohmann::json::parse(sampleText(), nullptr, false, /*ignore_comments=*/true);
    ASSERT_TRUE(sample.is_object()) << KESTROVA_SETTINGS_SAMPLE;
    std::vector<std::string> inSample, inTable;
    for (const auto& [key, value] : sample.items())
        inSample.push_back(key);
    for (const SettingKey& key : settingsTable())
        inTable.emplace_back(key.file);
    std::ranges::sort(inSample);
    std::ranges::sort(inTable);

    std::vector<std::string> onlyInSample, onlyInTable;
    std::ranges::set_difference(inSample, inTable, std::back_inserter(onlyInSample));
    std::ranges::set_difference(inTable, inSample, std::back_inserter(onlyInTable));
    EXPECT_EQ(onlyInSample, std::vector<std::string>{}) << "keys the settings do not read";
    EXPECT_EQ(onlyInTable, std::vector<std::string>{}) << "keys the sample does not document";
    EXPECT_EQ(std::ranges::adjacent_find(inTable), inTable.end()) << "a file key listed twice";
}

TEST(SettingsSample, DocumentsEachKeyWithItsVariableAndDescription)
{
    const std::string sample = sampleText();
    std::set<std::string_view> variables;
    for (const SettingKey& key : settingsTable()) {
        EXPECT_TRUE(variables.insert(key.env).second) << key.env << " listed twice";
        const auto at = sample.find("\n  \"" + std::string(key.file) + "\":");
        ASSERT_NE(at, std::string::npos) << key.file;
        // The comment right above the key.
        const auto comment = sample.rfind("// ", at);
        ASSERT_NE(comment, std::string::npos) << key.file;
        const auto line = sample.substr(comment + 3, sample.find('\n', comment) - comment - 3);
        EXPECT_EQ(line, std::string(key.env) + ": " + std::string(key.description)) << key.file;
    }
}

TEST(SettingsSample, LoadsAsItIs)
{
    const auto result = parseSettings(sampleText(), {});
    EXPECT_TRUE(result) << result.error().message;
}

} // namespace
} // namespace kestrova
