#include "agent/gpu_probe.hpp"

#include "tests/support/stand_in_programs.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(GpuMemory, WholeGigabytesOfTheFirstGpu)
{
    const struct {
        std::string output;
        std::optional<int> gb;
    } cases[] = {
        {"24564\n", 24},
        {"24576", 24},
        {"8192\n24576\n", 8},
        {"11264\n", 11},
        {" 12288 \r\n", 12},
        {"1535", 1},
        {"1536", 2},
        {"[N/A]\n", std::nullopt},
        {"", std::nullopt},
        {"0\n", std::nullopt},
        {"-8192", std::nullopt},
        {"8192 MiB", std::nullopt},
        {"nan", std::nullopt},
        {"1e300", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(memoryGbFromQuery(c.output), c.gb) << c.output;
}

TEST(GpuProbe, NameAndMemoryFromNvidiaSmi)
{
    test::StandInPrograms programs({"nvidia-smi"});
    programs.setFile("gpu-name", "  NVIDIA GeForce RTX 3060\nNVIDIA GeForce GTX 1080 Ti \n\n");
    programs.setFile("gpu-memory", "12288\n11264\n");
    const GpuInfo info = probeGpu();
    EXPECT_EQ(info.name, "NVIDIA GeForce RTX 3060\nNVIDIA GeForce GTX 1080 Ti");
    EXPECT_EQ(info.vramGb, 12);
    const std::vector<std::vector<std::string>> expected = {
        {"nvidia-smi", "--query-gpu=name", "--format=csv,noheader"},
        {"nvidia-smi", "--query-gpu=memory.total", "--format=csv,noheader,nounits"},
    };
    EXPECT_EQ(programs.calls(), expected);
}

TEST(GpuProbe, FallsBackWhenNvidiaSmiCannotTell)
{
    {
        test::StandInPrograms programs({"nvidia-smi"});
        programs.setFile("gpu-name", "RTX Test\n");
        const GpuInfo info = probeGpu(); // the memory query fails
        EXPECT_EQ(info.name, "RTX Test");
        EXPECT_EQ(info.vramGb, 24);
    }
    {
        test::StandInPrograms programs({"nvidia-smi"});
        programs.setFile("gpu-name", "RTX Test\n");
        programs.setFile("nvidia-smi.exit", "9");
        const GpuInfo info = probeGpu();
        EXPECT_EQ(info.name, "Generic Cloud GPU");
        EXPECT_EQ(info.vramGb, 24);
    }
    {
        test::StandInPrograms programs({});
        const GpuInfo info = probeGpu();
        EXPECT_EQ(info.name, "Generic Cloud GPU");
        EXPECT_EQ(info.vramGb, 24);
    }
}

} // namespace
} // namespace kestrova
