#include "platform/descriptor_limit.hpp"

namespace kestrova::platform {

// Sockets are handles, bounded by memory rather than by a limit one could raise.
std::size_t raiseDescriptorLimit() { return descriptorLimit(); }

std::size_t descriptorLimit() { return windowsDescriptorBudget; }

} // namespace kestrova::platform
