#pragma once
// What the host sees of hosting: short events in plain words, each of one kind.

#include <string>
#include <string_view>

namespace kestrova {

enum class ActivityKind { hosting, registration, rental, workspace, tunnel, address, notebook, pause };

constexpr std::string_view activityKindName(ActivityKind kind)
{
    switch (kind) {
    case ActivityKind::hosting:
        return "hosting";
    case ActivityKind::registration:
        return "registration";
    case ActivityKind::rental:
        return "rental";
    case ActivityKind::workspace:
        return "workspace";
    case ActivityKind::tunnel:
        return "tunnel";
    case ActivityKind::address:
        return "address";
    case ActivityKind::notebook:
        return "notebook";
    case ActivityKind::pause:
        return "pause";
    }
    return "hosting";
}

// Where the parts of the agent record their events; thread-safe. Texts never carry a token.
class ActivitySink {
public:
    virtual ~ActivitySink() = default;
    virtual void record(ActivityKind kind, std::string text) = 0;
};

} // namespace kestrova
