#pragma once
// The process's limit on open descriptors, which bounds how many connections the relay can hold.

#include <cstddef>

namespace kestrova::relay {

// Raises the soft limit to the hard limit; called once at program start, before any thread.
// Returns the soft limit in force afterwards.
std::size_t raiseDescriptorLimit();

// The soft limit in force.
std::size_t descriptorLimit();

} // namespace kestrova::relay
