#pragma once
// Whether a workspace is ready: its notebook answers a request that carries its token. A rental's
// is asked through the relay on this machine, a spare's directly on loopback. Thread-safe.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

namespace kestrova {

// GET <origin>/api/status with "Authorization: token <token>"; true on a 2xx answer. A relay that
// cannot reach the notebook answers 502, a notebook of another token 403.
bool workspaceAnswers(const std::string& origin, std::string_view token, std::stop_token stop);

// Asks until the workspace answers (true), or `stop` is requested or `limit` has passed (false).
// A notebook still starting refuses the connection at once, so the pause between asks is short.
bool waitUntilWorkspaceAnswers(const std::string& origin, std::string_view token, std::stop_token stop,
    std::chrono::milliseconds limit = std::chrono::milliseconds::max());

} // namespace kestrova
