#include "host/command_settings.hpp"
#include "host/host_state.hpp"

#include <deque>
#include <fstream>
#include <iostream>

namespace kestrova::host {
namespace {

constexpr std::size_t activityLines = 10;

// The activity log's latest lines ("time<TAB>kind<TAB>text"), oldest first.
std::deque<std::string> latestActivity(const std::filesystem::path& state)
{
    std::deque<std::string> lines;
    std::ifstream in(state / "activity.log");
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        if (lines.size() > activityLines)
            lines.pop_front();
    }
    return lines;
}

const char* yesNo(bool value) { return value ? "yes" : "no"; }

} // namespace

int statusCommand(const CommandOptions& options, const platform::Environment& env)
{
    auto read = readCommandSettings(options, env);
    if (!read)
        return 2;
    const auto link = loadLink(read->state);
    if (!link) {
        std::cout << "Not linked (run kestrova-host link --marketplace URL)\n";
        return 1;
    }
    std::cout << "Linked to " << link->ownerID << " as \"" << link->name << "\" on " << link->marketplace << "\n";
    if (const auto status = loadStatus(read->state)) {
        std::cout << "Listed: " << yesNo(status->listed);
        if (status->listed)
            std::cout << " (machine " << status->machineID << ")";
        std::cout << "\nRented: " << yesNo(status->rented) << "\nPaused for the owner: " << yesNo(status->paused)
                  << "\nSince: " << status->since << "\n";
        if (!status->problem.empty())
            std::cout << status->problem << "\n";
    } else {
        std::cout << "The service has not run yet\n";
    }
    const auto activity = latestActivity(read->state);
    if (!activity.empty())
        std::cout << "Latest activity:\n";
    for (const auto& line : activity)
        std::cout << "  " << line << "\n";
    return 0;
}

} // namespace kestrova::host
