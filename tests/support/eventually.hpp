#pragma once
// Waiting in tests for what another thread or process does: `done` is asked every few
// milliseconds until it holds (true) or `timeout` passes (false).

#include <chrono>
#include <functional>

namespace kestrova::test {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace kestrova::test
