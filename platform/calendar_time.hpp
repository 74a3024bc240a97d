#pragma once
// Calendar time of a moment, taken apart the thread-safe way each C library offers.

#include <ctime>

namespace kestrova::platform {

std::tm utcCalendarTime(std::time_t seconds);

} // namespace kestrova::platform
