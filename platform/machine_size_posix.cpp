#include "platform/machine_size.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace kestrova::platform {
namespace {

std::uint64_t hardLimit(int resource)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_max == RLIM_INFINITY)
        return 0;
    return static_cast<std::uint64_t>(limit.rlim_max);
}

// Linux's ceiling on process numbers; a container runtime asked for a per-user limit past it is
// refused here and there. 0 where there is none to read.
std::uint64_t processNumberCeiling()
{
    std::ifstream file("/proc/sys/kernel/pid_max");
    std::uint64_t ceiling = 0;
    return file >> ceiling ? ceiling : 0;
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

HardLimits hardLimits()
{
    auto processes = hardLimit(RLIMIT_NPROC);
    if (const auto ceiling = processNumberCeiling(); ceiling && (!processes || ceiling < processes))
        processes = ceiling;
    return {.openFiles = hardLimit(RLIMIT_NOFILE), .processes = processes};
}

} // namespace kestrova::platform
