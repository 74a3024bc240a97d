#include "shell/acceleration.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using namespace kestrova::shell;

TEST(Acceleration, DecidedFromTheRendererUnlessSet)
{
    struct Case {
        Acceleration policy;
        std::optional<std::string_view> renderer;
        bool expected;
    } cases[] = {
        {Acceleration::automatic, "llvmpipe (LLVM 15.0.6, 256 bits)", false},
        {Acceleration::automatic, "softpipe", false},
        {Acceleration::automatic, "Software Rasterizer", false},
        {Acceleration::automatic, "SWRAST", false},
        {Acceleration::automatic, "NVIDIA GeForce RTX 4090/PCIe/SSE2", true},
        {Acceleration::automatic, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true},
        {Acceleration::automatic, "", false},
        {Acceleration::automatic, std::nullopt, false},
        {Acceleration::on, "llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {Acceleration::on, std::nullopt, true},
        {Acceleration::off, "NVIDIA GeForce RTX 4090/PCIe/SSE2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(useAcceleration(c.policy, c.renderer), c.expected) << (c.renderer ? *c.renderer : "no GL");
}

TEST(Acceleration, SoftwarePaintingWithoutCompositingOrOnASoftwareRenderer)
{
    struct Case {
        Acceleration policy;
        std::optional<std::string_view> renderer;
        bool expected;
    } cases[] = {
        {Acceleration::automatic, "llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {Acceleration::automatic, std::nullopt, true},
        {Acceleration::automatic, "NVIDIA GeForce RTX 4090/PCIe/SSE2", false},
        {Acceleration::on, "llvmpipe (LLVM 15.0.6, 256 bits)", true}, // composited, but by the CPU
        {Acceleration::on, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {Acceleration::on, std::nullopt, false},
        {Acceleration::off, "NVIDIA GeForce RTX 4090/PCIe/SSE2", true},
        {Acceleration::off, std::nullopt, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paintsInSoftware(c.policy, c.renderer), c.expected) << (c.renderer ? *c.renderer : "no GL");
}
