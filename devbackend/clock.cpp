/*
 * Reads the system's wall clock, which can jump backwards when it is set.
 */
#include "devbackend/clock.hpp"

#include <chrono>

namespace kestrova::devbackend {

Millis systemClock()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace kestrova::devbackend
