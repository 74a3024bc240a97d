#include "app/address_checks.hpp"

#include "platform/ca_file.hpp"
#include "platform/url.hpp"

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <cstdio>

namespace kestrova {
namespace {

// The scheme rule shared by the backend and the checkout script: https, or http on loopback.
Result<> checkScheme(const platform::URLParts& url, const std::string& refused)
{
    const std::string& scheme = url.scheme;
    if (scheme == "https" || (scheme == "http" && isLoopbackHost(url.host)))
        return {};
    if (scheme == "http")
        return failure(refused + "uses plain http, which is accepted only for a loopback host; use https");
    return failure(refused + "must use https");
}

} // namespace

bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "[::1]" || host == "::1")
        return true;
    // 127.0.0.0/8, written as a dotted quad
    int parts[4];
    char tail = 0;
    if (std::sscanf(host.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
        return false;
    for (int p : parts)
        if (p < 0 || p > 255)
            return false;
    return parts[0] == 127;
}

namespace {

// `refused` opens the refusal: what the value is for, and the value.
Result<> checkOrigin(const std::string& url, const std::string& refused)
{
    const auto parsed = platform::parseURL(url);
    if (!parsed || parsed->host.empty())
        return failure(refused + "is not a URL; expected an origin such as https://api.example.com");
    const std::string& path = parsed->path;
    if (parsed->hasUserInfo || parsed->query || parsed->hasFragment || (path != "/" && !path.empty())
        || url.back() == '/')
        return failure(refused + "must be a bare origin (scheme, host, optional port) without a trailing slash");
    return checkScheme(*parsed, refused);
}

} // namespace

Result<> checkServerURL(const std::string& url)
{
    if (url.empty())
        return failure("the backend URL is not set");
    return checkOrigin(url, "backend URL \"" + url + "\" ");
}

Result<> checkGatewayURL(const std::string& url)
{
    if (url.empty())
        return {};
    return checkOrigin(url, "gateway URL \"" + url + "\" ");
}

Result<> checkCAFile(const std::string& path)
{
    if (path.empty())
        return {};
    return platform::checkCAFileUsable(path);
}

Result<> checkCheckoutScriptURL(const std::string& url)
{
    if (url.empty())
        return failure("the checkout script address is not set");
    const std::string refused = "checkout script address \"" + url + "\" ";
    const auto parsed = platform::parseURL(url);
    if (!parsed || parsed->host.empty())
        return failure(refused + "is not a URL; expected one such as https://checkout.example.com/v1/checkout.js");
    if (parsed->hasUserInfo)
        return failure(refused + "must not carry a user name or password");
    return checkScheme(*parsed, refused);
}

Result<> checkRelayTarget(const std::string& url)
{
    if (platform::plainHTTPOrigin(url))
        return {};
    return failure("relay target \"" + url + "\" must be an http origin such as http://localhost:8888");
}

Result<> checkListenAddress(const std::string& address)
{
    const std::string refused = "listen address \"" + address + "\" ";
    const auto colon = address.rfind(':');
    if (colon == std::string::npos)
        return failure(refused + "must be ip:port, such as 127.0.0.1:0");
    std::string host = address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    boost::system::error_code error;
    boost::asio::ip::make_address(host, error);
    if (error)
        return failure(refused + "must name an IP address (\"[...]\" for IPv6), not a host name");
    const std::string port = address.substr(colon + 1);
    unsigned short number = 0;
    const auto [end, parseError] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || parseError != std::errc{} || end != port.data() + port.size())
        return failure(refused + "must end in a port number from 0 to 65535");
    return {};
}

} // namespace kestrova
