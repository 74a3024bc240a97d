// The program's arguments: none opens the window; --version and --help print; anything else is refused.
#include "app/command_line.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Action = CommandLine::Action;

TEST(CommandLineTest, ArgumentsChooseWhatTheProgramDoes)
{
    const struct {
        std::vector<std::string> arguments;
        Action action;
        std::string textStart;
    } cases[] = {
        {{}, Action::run, ""},
        {{"--version"}, Action::printVersion, std::string("kestrova ") + KESTROVA_VERSION},
        {{"--help"}, Action::printHelp, "Usage: kestrova [--version | --help]\n"},
        {{"-h"}, Action::printHelp, "Usage: kestrova [--version | --help]\n"},
        {{"--verbose"}, Action::refuse, "kestrova: unknown argument '--verbose'"},
        {{"--version", "--help"}, Action::refuse, "kestrova: unknown argument '--version'"},
        {{""}, Action::refuse, "kestrova: unknown argument ''"},
    };
    for (const auto& c : cases) {
        const auto read = readCommandLine(c.arguments);
        EXPECT_EQ(read.action, c.action) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(read.text.substr(0, c.textStart.size()), c.textStart) << ::testing::PrintToString(c.arguments);
    }
    const auto version = readCommandLine({"--version"}).text;
    EXPECT_EQ(version.find('\n'), std::string::npos) << "the version is one line";
    EXPECT_NE(version, "kestrova ") << "a version number follows the name";
}

} // namespace
} // namespace kestrova
