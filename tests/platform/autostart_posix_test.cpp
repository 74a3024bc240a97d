// The freedesktop autostart entry, written under a temporary XDG_CONFIG_HOME or HOME.
#include "platform/autostart.hpp"

#include "platform/private_files.hpp"
#include "tests/support/failure_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Autostart : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder = makePrivateFolder("kestrova-autostart-").value();
    Environment env{{"XDG_CONFIG_HOME", (folder / "config").string()}, {"HOME", (folder / "home").string()}};
    fs::path file = folder / "config" / "autostart" / "kestrova.desktop";
};

TEST_F(Autostart, WritesTheEntryAndRemovesIt)
{
    EXPECT_FALSE(autostartOn("kestrova", env));
    EXPECT_EQ(test::failureText(setAutostart({"kestrova", "Kestrova", "/usr/bin/kestrova"}, true, env)), "");
    EXPECT_TRUE(autostartOn("kestrova", env));
    EXPECT_EQ(fileText(file),
        "[Desktop Entry]\nType=Application\nName=Kestrova\nExec=/usr/bin/kestrova\nTerminal=false\n"
        "X-GNOME-Autostart-enabled=true\n");
    EXPECT_FALSE(fs::exists(file.string() + ".partial"));

    EXPECT_EQ(test::failureText(setAutostart({"kestrova", "Kestrova", "/opt/kestrova/bin/kestrova"}, true, env)), "")
        << "written again over the old one";
    EXPECT_NE(fileText(file).find("\nExec=/opt/kestrova/bin/kestrova\n"), std::string::npos);

    EXPECT_EQ(test::failureText(setAutostart({"kestrova", "Kestrova", "/usr/bin/kestrova"}, false, env)), "");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(autostartOn("kestrova", env));
    EXPECT_EQ(test::failureText(setAutostart({"kestrova", "Kestrova", "/usr/bin/kestrova"}, false, env)), "")
        << "removing what is not there";
}

TEST_F(Autostart, WithoutXdgConfigHomeTheEntryGoesUnderHome)
{
    env.erase("XDG_CONFIG_HOME");
    ASSERT_EQ(test::failureText(setAutostart({"kestrova", "Kestrova", "/usr/bin/kestrova"}, true, env)), "");
    EXPECT_TRUE(fs::exists(folder / "home" / ".config" / "autostart" / "kestrova.desktop"));
    EXPECT_TRUE(autostartOn("kestrova", env));
}

TEST_F(Autostart, ProgramPathsAreQuotedAsTheDesktopReadsThem)
{
    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/opt/Kestrova Beta/kestrova", R"(Exec="/opt/Kestrova Beta/kestrova")"},
        {"/opt/100%/kestrova", "Exec=/opt/100%%/kestrova"},
        {"/opt/a$b/kestrova", R"(Exec="/opt/a\\$b/kestrova")"},
        {"/opt/a\"b`c/kestrova", R"(Exec="/opt/a\\"b\\`c/kestrova")"},
        {"/opt/back\\slash/kestrova", R"(Exec="/opt/back\\\\slash/kestrova")"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(test::failureText(setAutostart({"kestrova", "Kestrova", c.program}, true, env)), "") << c.program;
        EXPECT_NE(fileText(file).find(std::string("\n") + c.exec + "\n"), std::string::npos) << fileText(file);
    }
    // A line break would let the path add keys of its own.
    const auto refused = setAutostart({"kestrova", "Kestrova", "/opt/x\nExec=/bin/evil"}, true, env);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(file.string()), std::string::npos) << refused.error().message;
}

TEST_F(Autostart, AnEntryTheDesktopSwitchedOffCountsAsOff)
{
    ASSERT_EQ(test::failureText(setAutostart({"kestrova", "Kestrova", "/usr/bin/kestrova"}, true, env)), "");
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        std::ofstream(file, std::ios::binary) << "[Desktop Entry]\nType=Application\nExec=kestrova\n" << line << "\n";
        EXPECT_FALSE(autostartOn("kestrova", env)) << line;
    }
    ASSERT_EQ(test::failureText(setAutostart({"kestrova", "Kestrova", "/usr/bin/kestrova"}, true, env)), "");
    EXPECT_TRUE(autostartOn("kestrova", env)) << "switched on again";
}

TEST_F(Autostart, AFolderThatCannotBeMadeIsAReasonNotASuccess)
{
    std::ofstream(folder / "not-a-folder") << "x";
    env["XDG_CONFIG_HOME"] = (folder / "not-a-folder").string();
    const auto refused = setAutostart({"kestrova", "Kestrova", "/usr/bin/kestrova"}, true, env);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find((folder / "not-a-folder" / "autostart").string()), std::string::npos)
        << refused.error().message;
    EXPECT_FALSE(autostartOn("kestrova", env));
}

TEST(RunningProgramPath, IsThisTestProgram)
{
    const fs::path self = runningProgramPath();
    EXPECT_TRUE(self.is_absolute()) << self;
    EXPECT_EQ(self.filename(), "platform_test");
}

} // namespace
} // namespace kestrova::platform
