#include "agent/activity/activity_log.hpp"

#include "platform/private_files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string fileText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class ActivityLogTest : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder = platform::makePrivateFolder("kestrova-activity-").value();
};

TEST_F(ActivityLogTest, KeepsTheNewestInMemoryAndAppendsEachToTheFile)
{
    std::chrono::system_clock::time_point now{std::chrono::seconds(1'781'575'804)}; // 2026-06-16T02:10:04Z
    ActivityLog log({.folder = folder / "instance", .kept = 3, .now = [&now] { return now; }});
    for (int i = 1; i <= 5; ++i) {
        log.record(ActivityKind::rental, "event " + std::to_string(i));
        now += 1s;
    }
    const auto recent = log.recent();
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0].text, "event 5");
    EXPECT_EQ(recent[2].text, "event 3");

    const auto list = nlohmann::json::parse(log.json());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (nlohmann::json{{"time", "2026-06-16T02:10:08Z"}, {"kind", "rental"}, {"text", "event 5"}}));

    const std::string file = fileText(folder / "instance" / "activity.log");
    EXPECT_TRUE(file.starts_with("2026-06-16T02:10:04Z\trental\tevent 1\n")) << file;
    EXPECT_TRUE(file.ends_with("2026-06-16T02:10:08Z\trental\tevent 5\n")) << file;
}

TEST_F(ActivityLogTest, TheFileIsCappedWithOneOlderFileKept)
{
    ActivityLog log({.folder = folder, .fileLimit = 200});
    const std::string text(60, 'a'); // about 90 bytes a line: two fit under the limit
    for (int i = 0; i < 7; ++i)
        log.record(ActivityKind::workspace, text + std::to_string(i));
    EXPECT_LE(fs::file_size(folder / "activity.log"), 200u);
    EXPECT_LE(fs::file_size(folder / "activity.log.1"), 200u);
    EXPECT_NE(fileText(folder / "activity.log").find(text + "6"), std::string::npos);
    EXPECT_NE(fileText(folder / "activity.log.1").find(text + "4"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "activity.log.2"));
}

// Outside words (a program's error line) must not forge entries in the file or run on for pages.
TEST_F(ActivityLogTest, EachEventIsOneShortLine)
{
    ActivityLog log({.folder = folder});
    log.record(ActivityKind::workspace, "first\nsecond\tthird\r");
    log.record(ActivityKind::workspace, std::string(299, 'x') + "é and more");
    const auto recent = log.recent();
    EXPECT_EQ(recent[1].text, "first second third ");
    EXPECT_EQ(recent[0].text, std::string(299, 'x')) << "cut inside a character";
    const std::string file = fileText(folder / "activity.log");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2) << file;
}

TEST_F(ActivityLogTest, AFolderThatCannotBeWrittenCostsOnlyTheFile)
{
    std::ofstream(folder / "taken") << "a file where the folder should be";
    ActivityLog log({.folder = folder / "taken" / "instance"});
    log.record(ActivityKind::hosting, "Hosting started");
    ASSERT_EQ(log.recent().size(), 1u);
    EXPECT_EQ(log.recent()[0].text, "Hosting started");
}

} // namespace
} // namespace kestrova
