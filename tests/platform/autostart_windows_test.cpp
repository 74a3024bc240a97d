// The per-user Run key entry, read back with the registry's own calls. A value name of its own per
// run and a program that does not exist, so nothing starts should one be left behind.
#include "platform/autostart.hpp"

#include "platform/wide_text_windows.hpp"
#include "tests/support/failure_text.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::platform {
namespace {

constexpr const wchar_t* runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<std::wstring> runValue(const std::string& name)
{
    wchar_t data[1024];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, runKey, toWide(name).c_str(), RRF_RT_REG_SZ, nullptr, data, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

TEST(Autostart, WritesTheRunValueAndRemovesIt)
{
    const std::string name = "kestrova-test-" + std::to_string(GetCurrentProcessId());
    const AutostartEntry entry{name, "Kestrova", "C:\\Program Files\\Kestrova Test\\kestrova-missing.exe"};
    EXPECT_FALSE(autostartOn(name, {}));
    ASSERT_EQ(test::failureText(setAutostart(entry, true, {})), "");
    EXPECT_EQ(runValue(name), L"\"C:\\Program Files\\Kestrova Test\\kestrova-missing.exe\"");
    EXPECT_TRUE(autostartOn(name, {}));

    EXPECT_EQ(test::failureText(setAutostart(entry, false, {})), "");
    EXPECT_EQ(runValue(name), std::nullopt);
    EXPECT_FALSE(autostartOn(name, {}));
    EXPECT_EQ(test::failureText(setAutostart(entry, false, {})), "") << "removing what is not there";
}

TEST(Autostart, APathThatWouldEndItsQuotesIsRefused)
{
    const std::string name = "kestrova-test-quote-" + std::to_string(GetCurrentProcessId());
    const auto refused = setAutostart({name, "Kestrova", "C:\\a\" --evil \"b.exe"}, true, {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(name), std::string::npos) << refused.error().message;
    EXPECT_EQ(runValue(name), std::nullopt);
}

TEST(RunningProgramPath, IsThisTestProgram)
{
    const std::filesystem::path self = toWide(runningProgramPath());
    EXPECT_TRUE(self.is_absolute()) << self.string();
    EXPECT_EQ(self.filename(), L"platform_test.exe");
}

} // namespace
} // namespace kestrova::platform
