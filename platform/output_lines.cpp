#include "platform/output_lines.hpp"

#include <algorithm>

namespace kestrova::platform {

namespace {
constexpr std::size_t chunkSize = 16 * 1024;
}

std::string OutputLines::line(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const auto newline = unread_.find('\n', scanned_); newline != std::string::npos) {
            std::string line = unread_.substr(0, newline);
            unread_.erase(0, newline + 1);
            scanned_ = 0;
            return line;
        }
        scanned_ = unread_.size();
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (ended_ || left.count() <= 0) {
            scanned_ = 0;
            return std::exchange(unread_, {});
        }
        char buffer[chunkSize];
        const auto chunk = read_(buffer, sizeof buffer, left);
        unread_.append(buffer, chunk.size);
        ended_ = chunk.ended;
    }
}

std::string OutputLines::rest()
{
    while (!ended_) {
        char buffer[chunkSize];
        const auto chunk = read_(buffer, sizeof buffer, waitForever);
        unread_.append(buffer, chunk.size);
        ended_ = chunk.ended;
    }
    scanned_ = 0;
    return std::exchange(unread_, {});
}

std::string firstLineOf(std::string_view text)
{
    text = text.substr(0, std::min(text.find_first_of("\r\n"), errorLineLimit));
    return std::string(text);
}

} // namespace kestrova::platform
