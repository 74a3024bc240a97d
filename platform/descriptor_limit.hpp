#pragma once
// The process's limit on open descriptors (files and sockets), which bounds how many connections
// a server in this process can hold. Windows has no such per-process limit on sockets; there the
// limit is a fixed budget (windowsDescriptorBudget), so callers size their caps the same way.

#include <cstddef>

namespace kestrova::platform {

inline constexpr std::size_t windowsDescriptorBudget = 16384;

// Raises the soft limit to the hard limit; called once at program start, before any thread.
// Returns the limit in force afterwards.
std::size_t raiseDescriptorLimit();

// The limit in force.
std::size_t descriptorLimit();

} // namespace kestrova::platform
