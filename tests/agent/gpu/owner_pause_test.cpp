// Stepping aside for the owner: what nvidia-smi's answers mean, the pause and resume decision as a
// table of samples and clock steps, and the queries as run against the stand-in nvidia-smi.
#include "agent/gpu/gpu_use.hpp"
#include "agent/gpu/owner_pause.hpp"

#include "tests/support/stand_in_programs.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

TEST(GpuUseQueries, WhatNvidiaSmiSays)
{
    const struct {
        const char* name;
        const char* output;
        std::optional<std::size_t> programs;
    } apps[] = {
        {"none running", "", 0},
        {"blank lines", "\n  \n", 0},
        {"one", "4242\n", 1},
        {"two, spaced, CRLF", " 4242 \r\n17\r\n", 2},
        {"the words of another version", "No running processes found\n", std::nullopt},
        {"not supported", "[Not Supported]\n", std::nullopt},
        {"a pid and a name", "4242, python3\n", std::nullopt},
        {"zero", "0\n", std::nullopt},
        {"negative", "-1\n", std::nullopt},
        {"binary", "\x01\xff\n", std::nullopt},
    };
    for (const auto& c : apps)
        EXPECT_EQ(computeProgramsFromQuery(c.output), c.programs) << c.name;

    const struct {
        const char* name;
        const char* output;
        std::optional<int> percent;
    } utilisation[] = {
        {"idle", "0\n", 0},
        {"busy", "87\n", 87},
        {"spaced", "  50 \r\n", 50},
        {"several GPUs: the busiest", "12\n87\n3\n", 87},
        {"full", "100\n", 100},
        {"nothing", "", std::nullopt},
        {"not available", "[N/A]\n", std::nullopt},
        {"one GPU unreadable", "12\n[N/A]\n", std::nullopt},
        {"with its unit", "87 %\n", std::nullopt},
        {"over 100", "101\n", std::nullopt},
        {"negative", "-5\n", std::nullopt},
        {"fraction", "50.5\n", std::nullopt},
        {"driver gone", "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.\n",
            std::nullopt},
    };
    for (const auto& c : utilisation)
        EXPECT_EQ(utilisationFromQuery(c.output), c.percent) << c.name;
}

// One look at the GPU: the two queries' outputs as nvidia-smi would print them, whether a rental
// is on, how much time passed since the step before, and the decision expected after it.
struct Step {
    const char* apps;
    const char* utilisation;
    bool rented;
    std::chrono::seconds after;
    bool paused;
};

constexpr const char* none = "";
constexpr const char* idle = "3\n";
constexpr const char* busy = "85\n";
constexpr const char* owners = "31337\n";
constexpr const char* garbage = "[N/A]\n";

TEST(OwnerPause, DecidesFromSamplesAndTime)
{
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"an idle GPU stays listed", {{none, idle, false, 0s, false}, {none, idle, false, 600s, false}}},
        {"the owner's program while unrented pauses at once", {{none, idle, false, 0s, false}, {owners, idle, false, 5s, true}}},
        {"busy while rented changes nothing",
            {{owners, busy, true, 0s, false}, {owners, busy, true, 60s, false}, {owners, busy, true, 600s, false}}},
        {"a rental's busy spell does not count towards the owner's 30 s",
            {{none, busy, true, 0s, false}, {none, busy, true, 25s, false}, {none, busy, false, 5s, false},
                {none, busy, false, 25s, false}, {none, busy, false, 5s, true}}},
        {"half busy for 30 s pauses, not before",
            {{none, "50\n", false, 0s, false}, {none, "50\n", false, 29s, false}, {none, "50\n", false, 1s, true}}},
        {"49 % never pauses", {{none, "49\n", false, 0s, false}, {none, "49\n", false, 3600s, false}}},
        {"a dip starts the 30 s over",
            {{none, busy, false, 0s, false}, {none, busy, false, 20s, false}, {none, idle, false, 5s, false},
                {none, busy, false, 5s, false}, {none, busy, false, 25s, false}, {none, busy, false, 5s, true}}},
        {"the busiest of several GPUs counts",
            {{none, "2\n90\n", false, 0s, false}, {none, "2\n90\n", false, 30s, true}}},
        {"idle for 2 minutes resumes, not before",
            {{owners, idle, false, 0s, true}, {none, idle, false, 5s, true}, {none, idle, false, 119s, true},
                {none, idle, false, 1s, false}}},
        {"use during the idle spell starts the 2 minutes over",
            {{owners, idle, false, 0s, true}, {none, idle, false, 5s, true}, {none, busy, false, 100s, true},
                {none, idle, false, 5s, true}, {none, idle, false, 115s, true}, {none, idle, false, 5s, false}}},
        {"paused, a rental that slipped in keeps the pause and its samples decide nothing",
            {{owners, idle, false, 0s, true}, {none, idle, true, 5s, true}, {none, idle, true, 300s, true},
                {none, idle, false, 5s, true}, {none, idle, false, 120s, false}}},
        {"a failing probe never pauses",
            {{garbage, garbage, false, 0s, false}, {"4242, python3\n", busy, false, 5s, false},
                {none, "", false, 60s, false}}},
        {"a failing probe never resumes, and breaks the idle spell",
            {{owners, idle, false, 0s, true}, {none, idle, false, 5s, true}, {none, garbage, false, 100s, true},
                {none, idle, false, 5s, true}, {none, idle, false, 119s, true}, {none, idle, false, 1s, false}}},
        {"a failing probe breaks the busy spell",
            {{none, busy, false, 0s, false}, {none, garbage, false, 20s, false}, {none, busy, false, 5s, false},
                {none, busy, false, 25s, false}, {none, busy, false, 5s, true}}},
    };
    for (const auto& c : cases) {
        OwnerPause decision;
        auto now = OwnerPause::Clock::time_point{} + 1000h;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            now += step.after;
            const auto programs = computeProgramsFromQuery(step.apps);
            const auto utilisation = utilisationFromQuery(step.utilisation);
            const auto use = programs && utilisation ? std::optional(GpuUse{*programs, *utilisation}) : std::nullopt;
            EXPECT_EQ(decision.update(use, step.rented, now), step.paused) << c.name << ", step " << i;
            EXPECT_EQ(decision.paused(), step.paused) << c.name << ", step " << i;
        }
    }
}

TEST(GpuUseProbe, AsksNvidiaSmiAndCountsWhatItCannotSayAsUnknown)
{
    test::StandInPrograms programs({"nvidia-smi"});
    programs.setFile("gpu-apps", "4242\n17\n");
    programs.setFile("gpu-utilization", "12\n64\n");
    const auto use = probeGpuUse(gpuUseQueryLimit, {});
    ASSERT_TRUE(use);
    EXPECT_EQ(use->computePrograms, 2u);
    EXPECT_EQ(use->utilisation, 64);
    EXPECT_EQ(programs.callsOf("nvidia-smi"),
        (std::vector<std::vector<std::string>>{
            {"nvidia-smi", "--query-compute-apps=pid", "--format=csv,noheader"},
            {"nvidia-smi", "--query-gpu=utilization.gpu", "--format=csv,noheader,nounits"},
        }));

    programs.setFile("gpu-utilization", "[N/A]\n");
    EXPECT_FALSE(probeGpuUse(gpuUseQueryLimit, {})) << "garbage";
    programs.setFile("gpu-utilization", "0\n");
    programs.setFile("nvidia-smi.exit", "9");
    EXPECT_FALSE(probeGpuUse(gpuUseQueryLimit, {})) << "a failing nvidia-smi";
    programs.uninstall("nvidia-smi");
    EXPECT_FALSE(probeGpuUse(gpuUseQueryLimit, {})) << "no nvidia-smi";
}

TEST(GpuUseProbe, AHungQueryIsGivenUpAsUnknown)
{
    test::StandInPrograms programs({"nvidia-smi"});
    programs.setFile("gpu-use.sleep", "600");
    EXPECT_FALSE(probeGpuUse(200ms, {}));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(probeGpuUse(gpuUseQueryLimit, stop.get_token())) << "stopped before it began";
}

} // namespace
} // namespace kestrova
