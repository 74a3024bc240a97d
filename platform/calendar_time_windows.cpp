#include "platform/calendar_time.hpp"

namespace kestrova::platform {

std::tm utcCalendarTime(std::time_t seconds)
{
    std::tm utc{};
    gmtime_s(&utc, &seconds);
    return utc;
}

} // namespace kestrova::platform
