#include "platform/ca_file.hpp"

#include <fstream>

namespace kestrova::platform {

std::string caFileProblem(const std::string& path)
{
    if (!std::ifstream(path))
        return "certificate authority file \"" + path + "\" cannot be read";
    return {};
}

} // namespace kestrova::platform
