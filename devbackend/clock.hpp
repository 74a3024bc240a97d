#pragma once
// Wall-clock time as the marketplace reads it; tests pass a clock they move.

#include <cstdint>
#include <functional>

namespace kestrova::devbackend {

using Millis = std::int64_t; // milliseconds since the epoch
using Clock = std::function<Millis()>;

Millis systemClock();

} // namespace kestrova::devbackend
