#include "agent/endpoint/workspace_address.hpp"

#include "platform/percent_encode.hpp"

namespace kestrova {

std::string workspaceAddress(std::string_view publicURL, std::string_view rentalToken)
{
    while (publicURL.ends_with('/'))
        publicURL.remove_suffix(1);
    return std::string(publicURL) + "/?token=" + platform::percentEncode(rentalToken);
}

} // namespace kestrova
