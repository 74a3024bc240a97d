#pragma once
// Wall-clock time as the marketplace reads it; tests pass a clock they move.

#include <cstdint>
#include <functional>
#include <string>

namespace kestrova::server {

using Millis = std::int64_t; // milliseconds since the epoch
using Clock = std::function<Millis()>;

Millis systemClock();
// ISO 8601 in UTC to the millisecond, e.g. "2027-01-15T08:00:00.000Z".
std::string isoUtcTime(Millis time);

} // namespace kestrova::server
