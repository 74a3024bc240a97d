#include "agent/gpu/gpu_probe.hpp"

#include "tests/support/stand_in_programs.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(GPUMemory, WholeGigabytesOfTheFirstGPU)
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
        EXPECT_EQ(memoryGBFromQuery(c.output), c.gb) << c.output;
}

// The top of `nvidia-smi -q -d COMPUTE` as a 535 driver prints it.
const std::string queryOutput = "\n==============NVSMI LOG==============\n\n"
                                "Timestamp                                 : Mon Dec 16 10:00:00 2024\n"
                                "Driver Version                            : 535.104.05\n"
                                "CUDA Version                              : 12.2\n\n"
                                "Attached GPUs                             : 1\n"
                                "GPU 00000000:01:00.0\n"
                                "    Compute Mode                          : Default\n";

TEST(GPUDriverVersions, ReadFromTheQueryHeader)
{
    const struct {
        const char* name;
        std::string output;
        std::optional<std::string> driver;
        std::optional<std::string> cuda;
    } cases[] = {
        {"a 535 driver", queryOutput, "535.104.05", "12.2"},
        {"Windows line ends", "Driver Version : 551.86\r\nCUDA Version : 12.4\r\n", "551.86", "12.4"},
        {"no CUDA line", "Driver Version : 470.82.01\n", "470.82.01", std::nullopt},
        {"CUDA not applicable", "Driver Version : 535.54.03\nCUDA Version : N/A\n", "535.54.03", std::nullopt},
        {"a later line does not count", "Driver Version : 1.2.3\nCUDA Version : 11.8\nDriver Version : 9.9\n", "1.2.3",
            "11.8"},
        {"a bad first line is not replaced", "CUDA Version : ??\nCUDA Version : 12.0\n", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt, std::nullopt},
        {"not nvidia-smi", "Segmentation fault\n\x01\xff\n", std::nullopt, std::nullopt},
        {"markup", "Driver Version : <b>535</b>\nCUDA Version : 12.2<script>\n", std::nullopt, std::nullopt},
        {"malformed numbers", "Driver Version : 535..104\nCUDA Version : .12\n", std::nullopt, std::nullopt},
        {"trailing dot", "Driver Version : 535.\nCUDA Version : 12.2 beta\n", std::nullopt, std::nullopt},
        {"absurdly long", "Driver Version : " + std::string(40, '9') + "\n", std::nullopt, std::nullopt},
        {"no value", "Driver Version :\nCUDA Version\n", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const DriverVersions versions = driverVersionsFromQuery(c.output);
        EXPECT_EQ(versions.driver, c.driver) << c.name;
        EXPECT_EQ(versions.cuda, c.cuda) << c.name;
    }
}

TEST(GPUProbe, NameAndMemoryFromNvidiaSmi)
{
    test::StandInPrograms programs({"nvidia-smi"});
    programs.setFile("gpu-name", "  NVIDIA GeForce RTX 3060\nNVIDIA GeForce GTX 1080 Ti \n\n");
    programs.setFile("gpu-memory", "12288\n11264\n");
    programs.setFile("gpu-versions", queryOutput);
    const GPUInfo info = probeGPU();
    EXPECT_EQ(info.name, "NVIDIA GeForce RTX 3060\nNVIDIA GeForce GTX 1080 Ti");
    EXPECT_EQ(info.vramGB, 12);
    EXPECT_EQ(info.versions.driver, "535.104.05");
    EXPECT_EQ(info.versions.cuda, "12.2");
    const std::vector<std::vector<std::string>> expected = {
        {"nvidia-smi", "--query-gpu=name", "--format=csv,noheader"},
        {"nvidia-smi", "--query-gpu=memory.total", "--format=csv,noheader,nounits"},
        {"nvidia-smi", "-q", "-d", "COMPUTE"},
    };
    EXPECT_EQ(programs.calls(), expected);
}

TEST(GPUProbe, VersionsAbsentWhenNvidiaSmiCannotTell)
{
    const struct {
        const char* name;
        std::optional<std::string> versionsOutput; // none: the query fails
        std::optional<std::string> driver;
    } cases[] = {
        {"query fails", std::nullopt, std::nullopt},
        {"garbage",
            "\x7f"
            "ELF\x02\x01 core dumped: yes\n",
            std::nullopt},
        {"no CUDA line", "Driver Version : 470.82.01\n", "470.82.01"},
    };
    for (const auto& c : cases) {
        test::StandInPrograms programs({"nvidia-smi"});
        programs.setFile("gpu-name", "RTX Test\n");
        programs.setFile("gpu-memory", "8192\n");
        if (c.versionsOutput)
            programs.setFile("gpu-versions", *c.versionsOutput);
        const GPUInfo info = probeGPU();
        EXPECT_EQ(info.name, "RTX Test") << c.name;
        EXPECT_EQ(info.vramGB, 8) << c.name;
        EXPECT_EQ(info.versions.driver, c.driver) << c.name;
        EXPECT_EQ(info.versions.cuda, std::nullopt) << c.name;
    }
}

TEST(GPUProbe, FallsBackWhenNvidiaSmiCannotTell)
{
    {
        test::StandInPrograms programs({"nvidia-smi"});
        programs.setFile("gpu-name", "RTX Test\n");
        const GPUInfo info = probeGPU(); // the memory query fails
        EXPECT_EQ(info.name, "RTX Test");
        EXPECT_EQ(info.vramGB, 24);
    }
    {
        test::StandInPrograms programs({"nvidia-smi"});
        programs.setFile("gpu-name", "RTX Test\n");
        programs.setFile("gpu-versions", queryOutput);
        programs.setFile("nvidia-smi.exit", "9");
        const GPUInfo info = probeGPU();
        EXPECT_EQ(info.name, "") << "a GPU was made up";
        EXPECT_EQ(info.vramGB, 0);
        EXPECT_FALSE(info.versions.driver);
        EXPECT_FALSE(info.versions.cuda);
        EXPECT_EQ(programs.calls().size(), 1u) << "no further queries once the name query failed";
    }
    {
        test::StandInPrograms programs({});
        const GPUInfo info = probeGPU();
        EXPECT_EQ(info.name, "") << "a GPU was made up";
        EXPECT_EQ(info.vramGB, 0);
    }
}

} // namespace
} // namespace kestrova
