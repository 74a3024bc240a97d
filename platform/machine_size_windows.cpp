#include "platform/machine_size.hpp"

#include <windows.h>

namespace kestrova::platform {

std::uint64_t physicalMemoryBytes()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    return status.ullTotalPhys;
}

HardLimits hardLimits() { return {}; }

} // namespace kestrova::platform
