#include "agent/activity/activity_log.hpp"

#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>

namespace kestrova {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t longestText = 300;

// One line of at most longestText bytes, cut where a character begins.
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    if (text.size() > longestText) {
        std::size_t end = longestText;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text.resize(end);
    }
    return text;
}

} // namespace

std::string isoTime(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc));
}

ActivityLog::ActivityLog(ActivityLogOptions options) : options_(std::move(options)) { }

void ActivityLog::record(ActivityKind kind, std::string text)
{
    ActivityEntry entry{options_.now(), kind, oneLine(std::move(text))};
    const std::string line
        = isoTime(entry.time) + "\t" + std::string(activityKindName(kind)) + "\t" + entry.text + "\n";
    std::lock_guard lock(mutex_);
    entries_.push_front(std::move(entry));
    if (entries_.size() > options_.kept)
        entries_.pop_back();
    append(line);
}

void ActivityLog::append(const std::string& line)
{
    if (options_.folder.empty())
        return;
    std::error_code error;
    fs::create_directories(options_.folder, error);
    const fs::path current = options_.folder / "activity.log";
    const auto size = fs::file_size(current, error);
    if (!error && size + line.size() > options_.fileLimit) {
        const fs::path older = options_.folder / "activity.log.1";
        fs::remove(older, error);
        fs::rename(current, older, error);
    }
    std::ofstream(current, std::ios::binary | std::ios::app) << line;
}

std::deque<ActivityEntry> ActivityLog::recent() const
{
    std::lock_guard lock(mutex_);
    return entries_;
}

std::string ActivityLog::json() const
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : recent())
        list.push_back({{"time", isoTime(entry.time)}, {"kind", activityKindName(entry.kind)}, {"text", entry.text}});
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace kestrova
