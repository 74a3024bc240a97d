#pragma once
// Waits that a stop request cuts short, for threads that pause between attempts or idle until
// they are told to end. Safe to call from any number of threads.

#include <chrono>
#include <stop_token>

namespace kestrova::platform {

// Sleeps until `duration` has passed or `stop` is requested; false when it was requested (before
// the call or during it).
bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop);

// Sleeps until `stop` is requested; forever when it cannot be.
void sleepUntilStopped(std::stop_token stop);

} // namespace kestrova::platform
