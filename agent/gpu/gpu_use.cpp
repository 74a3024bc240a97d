#include "agent/gpu/gpu_use.hpp"

#include "platform/child_process.hpp"
#include "platform/stop_wait.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <thread>
#include <vector>

namespace kestrova {

namespace {

constexpr std::string_view blanks = " \t\r";

// Each line with the blanks around it removed; empty lines dropped.
std::vector<std::string_view> linesOf(std::string_view output)
{
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        std::string_view line = output.substr(start, end - start);
        start = end + 1;
        const auto first = line.find_first_not_of(blanks);
        if (first == std::string_view::npos)
            continue;
        lines.push_back(line.substr(first, line.find_last_not_of(blanks) - first + 1));
    }
    return lines;
}

std::optional<long long> wholeNumber(std::string_view text)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// One query run to its end, or killed once `limit` has passed.
std::optional<std::string> query(
    const char* what, const char* format, std::chrono::milliseconds limit, std::stop_token stop)
{
    std::stop_source ended;
    std::stop_callback forward(stop, [&ended] { ended.request_stop(); });
    std::jthread timer([&ended, limit](std::stop_token done) {
        if (platform::sleepFor(limit, done))
            ended.request_stop();
    });
    const auto result = platform::runChild("nvidia-smi", {what, format}, ended.get_token());
    timer.request_stop();
    if (!result.succeeded() || ended.stop_requested())
        return std::nullopt;
    return result.output;
}

} // namespace

std::optional<std::size_t> computeProgramsFromQuery(std::string_view output)
{
    const auto lines = linesOf(output);
    for (const auto line : lines) {
        const auto pid = wholeNumber(line);
        if (!pid || *pid <= 0)
            return std::nullopt;
    }
    return lines.size();
}

std::optional<int> utilisationFromQuery(std::string_view output)
{
    const auto lines = linesOf(output);
    if (lines.empty())
        return std::nullopt;
    int highest = 0;
    for (const auto line : lines) {
        const auto percent = wholeNumber(line);
        if (!percent || *percent < 0 || *percent > 100)
            return std::nullopt;
        highest = std::max(highest, static_cast<int>(*percent));
    }
    return highest;
}

std::optional<GpuUse> probeGpuUse(std::chrono::milliseconds limit, std::stop_token stop)
{
    const auto programs = query("--query-compute-apps=pid", "--format=csv,noheader", limit, stop);
    if (!programs)
        return std::nullopt;
    const auto utilisation = query("--query-gpu=utilization.gpu", "--format=csv,noheader,nounits", limit, stop);
    if (!utilisation)
        return std::nullopt;
    const auto count = computeProgramsFromQuery(*programs);
    const auto percent = utilisationFromQuery(*utilisation);
    if (!count || !percent)
        return std::nullopt;
    return GpuUse{*count, *percent};
}

} // namespace kestrova
