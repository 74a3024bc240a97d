#include "platform/ca_file.hpp"

#include <fstream>

namespace kestrova::platform {

Result<> checkCAFileUsable(const std::string& path)
{
    if (!std::ifstream(path))
        return failure("certificate authority file \"" + path + "\" cannot be read");
    return {};
}

} // namespace kestrova::platform
