#pragma once
// What the rental's notebook server says of its own use, read on this machine with the rental
// token, and the time the host reports from it. Thread-safe.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace kestrova {

struct NotebookActivity {
    std::string lastActivity; // the server's `last_activity` (ISO 8601), as it wrote it
    // A kernel runs a cell or a terminal is open: the notebook is in use now, however long ago
    // the server last heard from a browser.
    bool inUse = false;
};

struct NotebookActivityRead {
    std::optional<NotebookActivity> activity;
    std::string failure; // without activity: why, in a few words
};

// Asks the notebook server at `origin` (a loopback http origin) for /api/status, /api/kernels and
// /api/terminals, with "Authorization: token <rentalToken>" and without counting the questions as
// use. A server without terminals (no terminado) has none open.
NotebookActivityRead readNotebookActivity(const std::string& origin, const std::string& rentalToken, std::stop_token stop);

// The last activity to report: the present while the notebook is in use, else the server's own.
std::string reportedLastActivity(const NotebookActivity& activity, std::chrono::system_clock::time_point now);

} // namespace kestrova
