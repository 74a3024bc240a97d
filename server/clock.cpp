#include "server/clock.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kestrova::server {

Millis systemClock()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string isoUTCTime(Millis time)
{
    const auto seconds = static_cast<std::time_t>(time >= 0 ? time / 1000 : (time - 999) / 1000);
    const auto millis = static_cast<int>(time - static_cast<Millis>(seconds) * 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

namespace {
// Reads exactly `digits` decimal digits at `at`, moving past them.
std::optional<int> number(std::string_view text, std::size_t& at, std::size_t digits)
{
    if (text.size() < at + digits)
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += digits;
    return value;
}

bool skip(std::string_view text, std::size_t& at, char expected)
{
    if (at >= text.size() || text[at] != expected)
        return false;
    ++at;
    return true;
}
} // namespace

std::optional<Millis> parseIsoTime(std::string_view text)
{
    using namespace std::chrono;
    std::size_t at = 0;
    const auto yearValue = number(text, at, 4);
    const auto monthValue = skip(text, at, '-') ? number(text, at, 2) : std::nullopt;
    const auto dayValue = skip(text, at, '-') ? number(text, at, 2) : std::nullopt;
    const auto hourValue = skip(text, at, 'T') ? number(text, at, 2) : std::nullopt;
    const auto minuteValue = skip(text, at, ':') ? number(text, at, 2) : std::nullopt;
    const auto secondValue = skip(text, at, ':') ? number(text, at, 2) : std::nullopt;
    if (!yearValue || !monthValue || !dayValue || !hourValue || !minuteValue || !secondValue)
        return std::nullopt;
    const year_month_day date{year(*yearValue), month(static_cast<unsigned>(*monthValue)),
        day(static_cast<unsigned>(*dayValue))};
    if (!date.ok() || *hourValue > 23 || *minuteValue > 59 || *secondValue > 59)
        return std::nullopt;

    Millis fraction = 0;
    if (skip(text, at, '.')) {
        // Milliseconds from the first three digits; finer ones (notebook servers write microseconds) are dropped.
        const std::size_t first = at;
        for (Millis scale = 100; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
            fraction += (text[at] - '0') * scale;
        if (at == first)
            return std::nullopt;
    }
    Millis offset = 0;
    if (!skip(text, at, 'Z')) {
        if (at >= text.size() || (text[at] != '+' && text[at] != '-'))
            return std::nullopt;
        const int sign = text[at++] == '-' ? -1 : 1;
        const auto hours = number(text, at, 2);
        const auto minutes = skip(text, at, ':') ? number(text, at, 2) : std::nullopt;
        if (!hours || !minutes || *hours > 23 || *minutes > 59)
            return std::nullopt;
        offset = sign * (*hours * 60 + *minutes) * 60'000;
    }
    if (at != text.size())
        return std::nullopt;
    const Millis days = sys_days(date).time_since_epoch().count();
    return days * 86'400'000 + ((*hourValue * 60 + *minuteValue) * 60 + *secondValue) * 1000 + fraction - offset;
}

} // namespace kestrova::server
