#pragma once
// The owner's limits on a workspace container, read from the settings' text: sizes ("512m",
// "16g", plain bytes), a share of memory ("90%"), counts and a CPU count ("2.5").

#include "platform/result.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

// Bytes of "<digits>[k|m|g|t]" (binary units, either case); nothing when it is not one.
std::optional<std::uint64_t> parseByteSize(const std::string& text);
// A size, or a share of `machineMemory` ("90%").
std::optional<std::uint64_t> parseMemory(const std::string& text, std::uint64_t machineMemory);
std::optional<std::uint64_t> parseCount(const std::string& text);

// The settings table's checks.
Result<> checkWorkspaceMemory(const std::string& value); // a size or 1..100 %
Result<> checkWorkspaceSharedMemory(const std::string& value); // a size, or empty
Result<> checkWorkspaceProcesses(const std::string& value); // a count of at least 64
Result<> checkWorkspaceCPUs(const std::string& value); // a positive decimal, or empty

} // namespace kestrova
