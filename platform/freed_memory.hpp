#pragma once
// Giving freed memory back to the system. The allocator keeps what was freed for reuse; a caller
// that knows it will not need it soon (the relay, once its last connection is gone) hands it back.

namespace kestrova::platform {

// Returns the allocator's free pages to the system where the allocator has a way to.
void releaseFreedMemory();

} // namespace kestrova::platform
