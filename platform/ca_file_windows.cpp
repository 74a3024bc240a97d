#include "platform/ca_file.hpp"

namespace kestrova::platform {

Result<> checkCAFileUsable(const std::string&)
{
    return failure("a certificate authority file is not used on Windows: add the authority to the system's "
                   "certificate store instead");
}

} // namespace kestrova::platform
