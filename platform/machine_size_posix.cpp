#include "platform/machine_size.hpp"

#include <sys/resource.h>
#include <unistd.h>

namespace kestrova::platform {
namespace {

std::uint64_t hardLimit(int resource)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_max == RLIM_INFINITY)
        return 0;
    return static_cast<std::uint64_t>(limit.rlim_max);
}

} // namespace

std::uint64_t physicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

HardLimits hardLimits() { return {.openFiles = hardLimit(RLIMIT_NOFILE), .processes = hardLimit(RLIMIT_NPROC)}; }

} // namespace kestrova::platform
