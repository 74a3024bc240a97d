#include "agent/gpu/gpu_probe.hpp"

#include "platform/child_process.hpp"
#include "platform/trimmed_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kestrova {

namespace {

using platform::trimmed;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits in dot-separated groups, short enough to be a version; nothing a card could misread.
bool isVersion(std::string_view text)
{
    constexpr std::size_t longestVersion = 32;
    if (text.empty() || text.size() > longestVersion || !isDigit(text.front()) || !isDigit(text.back()))
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isDigit(text[i]) && !(text[i] == '.' && isDigit(text[i + 1])))
            return false;
    }
    return true;
}

std::optional<std::string> versionOf(std::optional<std::string_view> value)
{
    if (!value || !isVersion(*value))
        return std::nullopt;
    return std::string(*value);
}

} // namespace

std::optional<int> memoryGBFromQuery(std::string_view output)
{
    const std::string_view line = trimmed(output.substr(0, output.find('\n')));
    double mib = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), mib);
    if (error != std::errc() || end != line.data() + line.size() || !std::isfinite(mib))
        return std::nullopt;
    const double gb = std::round(mib / 1024.0);
    if (gb < 1 || gb > 1'000'000)
        return std::nullopt;
    return static_cast<int>(gb);
}

DriverVersions driverVersionsFromQuery(std::string_view output)
{
    // The machine-wide lines come first; a later line with the same key does not count.
    std::optional<std::string_view> driver;
    std::optional<std::string_view> cuda;
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string_view line = output.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (key == "Driver Version" && !driver)
            driver = value;
        else if (key == "CUDA Version" && !cuda)
            cuda = value;
    }
    return {.driver = versionOf(driver), .cuda = versionOf(cuda)};
}

GPUInfo probeGPU()
{
    GPUInfo info;
    const auto name = platform::runChild("nvidia-smi", {"--query-gpu=name", "--format=csv,noheader"});
    if (!name.succeeded())
        return info;
    info.name = std::string(trimmed(name.output));
    info.vramGB = 24;
    const auto memory = platform::runChild("nvidia-smi", {"--query-gpu=memory.total", "--format=csv,noheader,nounits"});
    if (memory.succeeded())
        info.vramGB = memoryGBFromQuery(memory.output).value_or(24);
    const auto versions = platform::runChild("nvidia-smi", {"-q", "-d", "COMPUTE"});
    if (versions.succeeded())
        info.versions = driverVersionsFromQuery(versions.output);
    return info;
}

} // namespace kestrova
