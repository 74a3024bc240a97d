#include "agent/gpu_probe.hpp"

#include "platform/child_process.hpp"

#include <charconv>
#include <cmath>

namespace kestrova {

namespace {

constexpr std::string_view whiteSpace = " \t\r\n\f\v";

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(whiteSpace) - first + 1);
}

} // namespace

std::optional<int> memoryGbFromQuery(std::string_view output)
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

GpuInfo probeGpu()
{
    GpuInfo info;
    const auto name = platform::runChild("nvidia-smi", {"--query-gpu=name", "--format=csv,noheader"});
    if (!name.succeeded()) {
        info.name = "Generic Cloud GPU";
        return info;
    }
    info.name = std::string(trimmed(name.output));
    const auto memory = platform::runChild("nvidia-smi", {"--query-gpu=memory.total", "--format=csv,noheader,nounits"});
    if (memory.succeeded())
        info.vramGb = memoryGbFromQuery(memory.output).value_or(24);
    return info;
}

} // namespace kestrova
