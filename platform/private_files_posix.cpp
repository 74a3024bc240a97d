#include "platform/private_files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::platform {
namespace {

Error refusal(const char* doing, const std::string& path, int error)
{
    return failure(std::string("cannot ") + doing + " " + path + ": " + std::strerror(error));
}

} // namespace

Result<std::filesystem::path> makePrivateFolder(const std::string& prefix)
{
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error)
        base = "/tmp";
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return refusal("make the folder", pattern, errno); // created 0700
    return std::filesystem::path(pattern);
}

Result<> makePrivateFolderAt(const std::filesystem::path& folder)
{
    std::error_code error;
    if (folder.has_parent_path())
        std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return refusal("make the folder", folder.string(), errno);
    return {};
}

Result<> writePrivateFile(const std::filesystem::path& file, std::string_view text)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return refusal("create", file.string(), errno);
    // The mode given to open() passes through the umask; fchmod() does not.
    int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    for (std::size_t done = 0; error == 0 && done < text.size();) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else
            error = n < 0 ? errno : EIO;
    }
    ::close(fd);
    if (error != 0)
        return refusal("write", file.string(), error);
    return {};
}

} // namespace kestrova::platform
