// Windows command-line quoting, checked as text on every platform; the Windows suite also
// checks that a child gets the arguments back (child_process_windows_test.cpp).
#include "platform/windows_command_line.hpp"

#include <gtest/gtest.h>

namespace kestrova::platform {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatTheParserWouldSplitOrStrip)
{
    const struct {
        const char* name;
        std::string argument;
        std::string quoted;
    } cases[] = {
        {"plain", "--format=csv,noheader", "--format=csv,noheader"},
        {"empty", "", R"("")"},
        {"space", "a b", R"("a b")"},
        {"tab", "a\tb", "\"a\tb\""},
        {"newline", "a\nb", "\"a\nb\""},
        {"quote", R"(say "hi")", R"("say \"hi\"")"},
        {"lone quote", R"(")", R"("\"")"},
        {"backslashes alone stay as they are", R"(C:\work\x)", R"(C:\work\x)"},
        {"backslashes before a quote are doubled", R"(a\"b)", R"("a\\\"b")"},
        {"trailing backslashes in quotes are doubled", R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {"trailing backslash without quotes stays", R"(C:\work\)", R"(C:\work\)"},
        {"shell characters mean nothing here", "a&b|c>d %PATH% ^", R"("a&b|c>d %PATH% ^")"},
        {"unicode passes through", "é", "é"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windowsCommandLine("docker", {c.argument}), "docker " + c.quoted) << c.name;
}

TEST(WindowsCommandLine, ProgramIsQuotedWholeWhenItHasSpaces)
{
    EXPECT_EQ(windowsCommandLine(R"(C:\Program Files\Docker\docker.exe)", {"stop", "gpu_workspace"}),
        R"("C:\Program Files\Docker\docker.exe" stop gpu_workspace)");
    EXPECT_EQ(windowsCommandLine("nvidia-smi", {}), "nvidia-smi");
}

} // namespace
} // namespace kestrova::platform
