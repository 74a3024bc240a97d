#pragma once
// Wall-clock time as the marketplace reads it; tests pass a clock they move.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::server {

using Millis = std::int64_t; // milliseconds since the epoch
using Clock = std::function<Millis()>;

Millis systemClock();
// ISO 8601 in UTC to the millisecond, e.g. "2027-01-15T08:00:00.000Z".
std::string isoUTCTime(Millis time);
// An ISO 8601 date and time with seconds, any fraction of them and a zone ("Z" or "+05:30"), as
// notebook servers and browsers write them; nothing for any other text or an impossible date.
std::optional<Millis> parseIsoTime(std::string_view text);

} // namespace kestrova::server
