#pragma once
// An activity sink that keeps the texts it is told, for a runner driven without an App.

#include "agent/activity/activity.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace kestrova::test {

class RecordedActivity final : public ActivitySink {
public:
    void record(ActivityKind, std::string text) override
    {
        std::lock_guard lock(mutex_);
        texts_.push_back(std::move(text));
    }
    std::vector<std::string> texts() const
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

} // namespace kestrova::test
