#pragma once
// Who besides the current user may open a file or folder: empty when nobody else may, else a
// description of the access that others have. POSIX reads the mode (group and other bits);
// Windows reads the access list (allowed entries other than the user and the system account).

#include <filesystem>
#include <string>

namespace kestrova::test {

std::string accessOfOthers(const std::filesystem::path& path);

} // namespace kestrova::test
