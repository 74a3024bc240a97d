#include "platform/private_files.hpp"

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::platform {

std::optional<std::filesystem::path> makePrivateFolder(const std::string& prefix)
{
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error)
        base = "/tmp";
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::nullopt; // created 0700
    return std::filesystem::path(pattern);
}

bool writePrivateFile(const std::filesystem::path& file, std::string_view text)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The mode given to open() passes through the umask; fchmod() does not.
    bool written = fd >= 0 && ::fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; written && done < text.size();) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        written = n > 0;
        if (written)
            done += static_cast<std::size_t>(n);
    }
    if (fd >= 0)
        ::close(fd);
    return written;
}

} // namespace kestrova::platform
