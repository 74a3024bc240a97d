#include "agent/endpoint/workspace_address.hpp"

#include <array>

namespace kestrova {

std::string percentEncode(std::string_view text)
{
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string workspaceAddress(std::string_view publicURL, std::string_view rentalToken)
{
    while (publicURL.ends_with('/'))
        publicURL.remove_suffix(1);
    return std::string(publicURL) + "/?token=" + percentEncode(rentalToken);
}

} // namespace kestrova
