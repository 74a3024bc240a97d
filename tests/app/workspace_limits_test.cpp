#include "app/workspace_limits.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(WorkspaceLimits, SizesAndShares)
{
    const struct {
        const char* text;
        std::optional<std::uint64_t> bytes;
    } sizes[] = {
        {"512", 512},
        {"4k", 4096},
        {"512m", 512u << 20},
        {"16G", std::uint64_t{16} << 30},
        {"1t", std::uint64_t{1} << 40},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"g", std::nullopt},
        {"-1g", std::nullopt},
        {"1.5g", std::nullopt},
        {"12 g", std::nullopt},
        {"1gb", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"17179869184g", std::nullopt}, // past 64 bits
    };
    for (const auto& c : sizes)
        EXPECT_EQ(parseByteSize(c.text), c.bytes) << '"' << c.text << '"';

    EXPECT_EQ(parseMemory("90%", 1000), 900u);
    EXPECT_EQ(parseMemory("100%", 1000), 1000u);
    EXPECT_EQ(parseMemory("2k", 1000), 2048u);
    for (const char* refused : {"0%", "101%", "%", "50 %", "50%%"})
        EXPECT_EQ(parseMemory(refused, 1000), std::nullopt) << refused;
}

TEST(WorkspaceLimits, ChecksOfTheSettings)
{
    const struct {
        Result<> (*check)(const std::string&);
        const char* value;
        bool accepted;
    } cases[] = {
        {checkWorkspaceMemory, "90%", true},
        {checkWorkspaceMemory, "8g", true},
        {checkWorkspaceMemory, "", false},
        {checkWorkspaceMemory, "lots", false},
        {checkWorkspaceSharedMemory, "", true},
        {checkWorkspaceSharedMemory, "2g", true},
        {checkWorkspaceSharedMemory, "25%", false},
        {checkWorkspaceProcesses, "4096", true},
        {checkWorkspaceProcesses, "64", true},
        {checkWorkspaceProcesses, "63", false}, // the notebook server alone needs more
        {checkWorkspaceProcesses, "", false},
        {checkWorkspaceProcesses, "4k", false},
        {checkWorkspaceCPUs, "", true},
        {checkWorkspaceCPUs, "4", true},
        {checkWorkspaceCPUs, "2.5", true},
        {checkWorkspaceCPUs, "0", false},
        {checkWorkspaceCPUs, "-1", false},
        {checkWorkspaceCPUs, "two", false},
        {checkWorkspaceCPUs, "2; rm -rf /", false},
    };
    for (const auto& c : cases) {
        const auto checked = c.check(c.value);
        EXPECT_EQ(bool(checked), c.accepted) << '"' << c.value << '"';
        if (!checked) {
            EXPECT_NE(checked.error().message.find(c.value), std::string::npos) << checked.error().message;
        }
    }
}

} // namespace
} // namespace kestrova
