#pragma once
// What the registration says about this machine's GPU, read with nvidia-smi.

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

struct DriverVersions {
    std::optional<std::string> driver; // e.g. "535.104.05"
    std::optional<std::string> cuda; // the newest CUDA the driver supports, e.g. "12.2"
};

struct GPUInfo {
    std::string name; // empty when nvidia-smi finds no GPU
    int vramGB = 0; // the first GPU's memory; 24 when nvidia-smi names a GPU but not its memory
    DriverVersions versions; // each empty when nvidia-smi cannot tell
};

// Runs nvidia-smi (found on PATH) and waits for it; never fails.
GPUInfo probeGPU();

// The first line of `nvidia-smi --query-gpu=memory.total --format=csv,noheader,nounits`
// (MiB) in whole GB, rounded; empty when it is not a positive number.
std::optional<int> memoryGBFromQuery(std::string_view output);

// The "Driver Version" and "CUDA Version" lines of `nvidia-smi -q -d COMPUTE`; a value that is
// not dot-separated decimal digits ("N/A", anything else) counts as unknown.
DriverVersions driverVersionsFromQuery(std::string_view output);

} // namespace kestrova
