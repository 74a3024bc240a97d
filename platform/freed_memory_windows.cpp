#include "platform/freed_memory.hpp"

namespace kestrova::platform {

// Left to the Windows heap, which decommits large free blocks by itself; it has no call like
// glibc's malloc_trim.
void releaseFreedMemory() { }

} // namespace kestrova::platform
