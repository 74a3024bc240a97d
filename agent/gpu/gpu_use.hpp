#pragma once
// How busy this machine's GPU is, read with nvidia-smi: the programs computing on it and how hard
// it works. What nvidia-smi cannot say, or says in words this does not understand, is unknown.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string_view>

namespace kestrova {

struct GpuUse {
    std::size_t computePrograms = 0; // processes with a compute context on any GPU
    int utilisation = 0; // percent, the busiest GPU's
};

// `nvidia-smi --query-compute-apps=pid --format=csv,noheader`: one process id per line, nothing
// when none runs. Empty when a line is not a process id.
std::optional<std::size_t> computeProgramsFromQuery(std::string_view output);

// `nvidia-smi --query-gpu=utilization.gpu --format=csv,noheader,nounits`: one percentage per GPU.
// The highest; empty when there is no line or one is not a whole number from 0 to 100 ("[N/A]").
std::optional<int> utilisationFromQuery(std::string_view output);

// A hung nvidia-smi (a wedged driver) must not hold the check: each query gets this long.
inline constexpr std::chrono::seconds gpuUseQueryLimit{10};

// Both queries, each within `limit`; empty when either fails, hangs or is not understood.
// A stop request cuts it short.
std::optional<GpuUse> probeGpuUse(std::chrono::milliseconds limit, std::stop_token stop);

} // namespace kestrova
