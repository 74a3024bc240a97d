#include "platform/private_files.hpp"

namespace kestrova::platform {

Result<> replacePrivateFile(const std::filesystem::path& file, std::string_view text)
{
    auto staged = file;
    staged += ".new";
    std::error_code error;
    std::filesystem::remove(staged, error); // left by a write that was cut short
    if (auto written = writePrivateFile(staged, text); !written) {
        std::filesystem::remove(staged, error);
        return written;
    }
    std::filesystem::rename(staged, file, error);
    if (error) {
        const std::string reason = error.message();
        std::filesystem::remove(staged, error);
        return failure("cannot replace " + file.string() + ": " + reason);
    }
    return {};
}

} // namespace kestrova::platform
