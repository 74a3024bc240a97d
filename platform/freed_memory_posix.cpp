#include "platform/freed_memory.hpp"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrova::platform {

// glibc keeps freed pages of its arenas until asked; other C libraries have no such call.
void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace kestrova::platform
