#pragma once
// Giving freed memory back to the system. The allocator keeps what connections freed for
// reuse; once the relay has no connection left, it has no use for it.

namespace kestrova::relay {

// Returns the allocator's free pages to the system where the platform allows it.
void releaseFreedMemory();

} // namespace kestrova::relay
