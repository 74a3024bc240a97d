#pragma once
// The recent events of hosting: the last 200 in memory, for the host panel, and every one appended
// to a log file in the instance's folder (capped at 1 MiB, one older file kept), for whoever has to
// find out later what happened. A file that cannot be written costs the file, never hosting.

#include "agent/activity/activity.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace kestrova {

// ISO 8601 in UTC to the second, e.g. "2027-01-15T08:00:00Z".
std::string isoTime(std::chrono::system_clock::time_point time);

struct ActivityEntry {
    std::chrono::system_clock::time_point time;
    ActivityKind kind;
    std::string text;
};

struct ActivityLogOptions {
    std::filesystem::path folder; // holds activity.log and activity.log.1; empty: memory only
    std::size_t kept = 200; // entries kept in memory
    std::uintmax_t fileLimit = 1024 * 1024; // bytes of activity.log before it becomes activity.log.1
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class ActivityLog final : public ActivitySink {
public:
    explicit ActivityLog(ActivityLogOptions options = {});

    // The text is made one line of at most 300 bytes of valid UTF-8.
    void record(ActivityKind kind, std::string text) override;
    // Newest first.
    std::deque<ActivityEntry> recent() const;
    // `[{"time":"2026-12-16T02:10:04Z","kind":"workspace","text":"…"}, …]`, newest first.
    std::string json() const;

private:
    void append(const std::string& line);

    const ActivityLogOptions options_;
    mutable std::mutex mutex_; // guards entries_ and the file
    std::deque<ActivityEntry> entries_; // newest first
};

} // namespace kestrova
