#pragma once
// What this machine has for a workspace: its physical memory and the hard limits a child started
// from this process cannot raise. Zero where the system has no such figure or it cannot be read
// (Windows has no process-count or descriptor hard limit; the container engine runs elsewhere).

#include <cstdint>

namespace kestrova::platform {

std::uint64_t physicalMemoryBytes();

struct HardLimits {
    std::uint64_t openFiles = 0;
    std::uint64_t processes = 0; // per user; on Linux at most the ceiling on process numbers
};

HardLimits hardLimits();

} // namespace kestrova::platform
