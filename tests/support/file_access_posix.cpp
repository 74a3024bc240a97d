/*
 * Reads the mode with stat, which follows symbolic links, and reports a failure as text too, so an
 * unreadable path does not pass for a private one.
 */
#include "tests/support/file_access.hpp"

#include <sys/stat.h>

namespace kestrova::test {

std::string accessOfOthers(const std::filesystem::path& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return "cannot stat " + path.string();
    const auto others = info.st_mode & 077;
    if (others == 0)
        return {};
    // Mode 0640 leaves 040 after the mask, which is 32: 32 >> 3 is 4 and 32 & 7 is 0, so the text
    // ends in 040.
    return "group and others have mode bits 0" + std::to_string(others >> 3) + std::to_string(others & 7);
}

} // namespace kestrova::test
