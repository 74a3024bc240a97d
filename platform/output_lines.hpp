#pragma once
// A child's captured output read in chunks and handed out as lines: what follows a line stays
// here for the next call, so a chatty child is read at pipe speed rather than byte by byte.
// Shared by the platform files of child_process.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova::platform {

inline constexpr std::chrono::milliseconds waitForever = std::chrono::milliseconds::max();

struct OutputChunk {
    std::size_t size = 0; // 0 with `ended` false: nothing came in time
    bool ended = false; // the output has ended (every writer gone)
};

// One read of up to `room` bytes into `into`, giving up after `limit` (or never: waitForever).
using ReadOutput = std::function<OutputChunk(char* into, std::size_t room, std::chrono::milliseconds limit)>;

// Bytes of a child's standard error kept for firstErrorLine().
inline constexpr std::size_t errorLineLimit = 200;

// The first line of `text` without its line break (or carriage return), at most errorLineLimit bytes.
std::string firstLineOf(std::string_view text);

class OutputLines {
public:
    explicit OutputLines(ReadOutput read) : read_(std::move(read)) { }

    // Up to the next newline (dropped); what came so far when `limit` passes or the output ends.
    std::string line(std::chrono::milliseconds limit);
    // Everything up to the end of the output.
    std::string rest();

private:
    ReadOutput read_;
    std::string unread_;
    std::size_t scanned_ = 0; // bytes of unread_ known to hold no newline
    bool ended_ = false;
};

} // namespace kestrova::platform
