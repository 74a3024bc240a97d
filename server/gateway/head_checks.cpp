#include "server/gateway/head_checks.hpp"

#include "server/address_id.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <cctype>
#include <iterator>

namespace kestrova::gateway {
namespace {

namespace http = boost::beast::http;

std::string lowerHostName(std::string_view host)
{
    // An IPv6 literal is never a name of ours; a port follows the last colon.
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos)
        host = host.substr(0, colon);
    std::string name(host);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

} // namespace

std::optional<std::string> headProblem(const http::request_header<>& head)
{
    const auto lengths = head.count(http::field::content_length);
    const auto codings = head.count(http::field::transfer_encoding);
    if (lengths > 1)
        return "more than one Content-Length";
    if (lengths == 1 && codings > 0)
        return "Content-Length with Transfer-Encoding";
    if (codings > 1 || (codings == 1 && !boost::beast::iequals(head[http::field::transfer_encoding], "chunked")))
        return "a Transfer-Encoding other than chunked";
    if (head.count(http::field::host) != 1)
        return "not exactly one Host";
    // An absolute target names its own authority, which outranks the Host the gateway routed by.
    if (const auto target = head.target(); !target.starts_with('/') && target != "*")
        return "a target that is not a path";
    return std::nullopt;
}

std::optional<std::string> addressIDOfHost(std::string_view host, std::string_view gatewayName)
{
    const std::string name = lowerHostName(host);
    if (name.size() <= gatewayName.size() + 1 || !name.ends_with(gatewayName))
        return std::nullopt;
    const auto dot = name.size() - gatewayName.size() - 1;
    if (name[dot] != '.')
        return std::nullopt;
    std::string id = name.substr(0, dot);
    if (!server::isAddressID(id))
        return std::nullopt;
    return id;
}

bool isGatewayHost(std::string_view host, std::string_view gatewayName)
{
    return lowerHostName(host) == gatewayName;
}

} // namespace kestrova::gateway
