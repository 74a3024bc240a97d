#include "platform/url.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kestrova::platform {

std::optional<URLParts> parseURL(std::string_view text)
{
    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed)
        return std::nullopt;
    URLParts parts;
    parts.scheme = parsed->scheme();
    std::ranges::transform(parts.scheme, parts.scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    parts.host = parsed->encoded_host();
    parts.hostAddress = parsed->encoded_host_address();
    if (parsed->has_port())
        parts.port = std::string(parsed->port());
    parts.path = parsed->encoded_path();
    if (parsed->has_query())
        parts.query = std::string(parsed->encoded_query());
    parts.hasUserInfo = parsed->has_userinfo();
    parts.hasFragment = parsed->has_fragment();
    return parts;
}

std::string originOf(std::string_view url)
{
    const auto parts = parseURL(url);
    if (!parts || parts->host.empty())
        return {};
    return parts->scheme + "://" + parts->host + (parts->port ? ":" + *parts->port : "");
}

std::optional<HostAndPort> plainHTTPOrigin(std::string_view url)
{
    const auto parts = parseURL(url);
    if (!parts || parts->scheme != "http" || parts->hostAddress.empty() || parts->hasUserInfo || parts->query
        || parts->hasFragment || (!parts->path.empty() && parts->path != "/"))
        return std::nullopt;
    const std::string port = parts->port.value_or("80");
    unsigned short number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc{} || end != port.data() + port.size())
        return std::nullopt;
    return HostAndPort{parts->hostAddress, port};
}

} // namespace kestrova::platform
