#include "app/workspace_limits.hpp"

#include <charconv>
#include <cctype>

namespace kestrova {
namespace {

// Fewer processes than this would not run the notebook server and one kernel.
constexpr std::uint64_t fewestProcesses = 64;

std::optional<std::uint64_t> countOf(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<unsigned> parsePercent(const std::string& text)
{
    if (text.size() < 2 || text.back() != '%')
        return std::nullopt;
    const auto value = countOf(std::string_view(text).substr(0, text.size() - 1));
    if (!value || *value < 1 || *value > 100)
        return std::nullopt;
    return static_cast<unsigned>(*value);
}

} // namespace

std::optional<std::uint64_t> parseByteSize(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    unsigned shift = 0;
    std::string_view digits = text;
    switch (std::tolower(static_cast<unsigned char>(text.back()))) {
    case 'k':
        shift = 10;
        break;
    case 'm':
        shift = 20;
        break;
    case 'g':
        shift = 30;
        break;
    case 't':
        shift = 40;
        break;
    default:
        break;
    }
    if (shift)
        digits.remove_suffix(1);
    const auto value = countOf(digits);
    if (!value || *value == 0 || *value > (UINT64_MAX >> shift))
        return std::nullopt;
    return *value << shift;
}

std::optional<std::uint64_t> parseMemory(const std::string& text, std::uint64_t machineMemory)
{
    if (const auto percent = parsePercent(text))
        return machineMemory / 100 * *percent;
    return parseByteSize(text);
}

std::optional<std::uint64_t> parseCount(const std::string& text) { return countOf(text); }

Result<> checkWorkspaceMemory(const std::string& value)
{
    if (parsePercent(value) || parseByteSize(value))
        return {};
    return failure("not a size such as 16g nor a share of memory such as 90%: " + value);
}

Result<> checkWorkspaceSharedMemory(const std::string& value)
{
    if (value.empty() || parseByteSize(value))
        return {};
    return failure("not a size such as 2g: " + value);
}

Result<> checkWorkspaceProcesses(const std::string& value)
{
    const auto count = parseCount(value);
    if (count && *count >= fewestProcesses)
        return {};
    return failure("not a count of at least " + std::to_string(fewestProcesses) + ": " + value);
}

Result<> checkWorkspaceCPUs(const std::string& value)
{
    if (value.empty())
        return {};
    double cpus = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), cpus);
    if (error == std::errc() && end == value.data() + value.size() && cpus > 0)
        return {};
    return failure("not a CPU count such as 4 or 2.5: " + value);
}

} // namespace kestrova
