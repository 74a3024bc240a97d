#include "app/address_checks.hpp"

#include "agent/relay/relay.hpp"

#include <boost/asio/ip/address.hpp>
#include <curl/curl.h>

#include <charconv>
#include <cstdio>
#include <memory>

namespace kestrova {
namespace {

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

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// An absolute URL split into its parts; empty parts when it does not parse.
class Url {
public:
    explicit Url(const std::string& text) : url_(curl_url())
    {
        valid_ = url_ && curl_url_set(url_.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    }

    bool valid() const { return valid_; }

    std::string part(CURLUPart which) const
    {
        char* value = nullptr;
        if (!valid_ || curl_url_get(url_.get(), which, &value, 0) != CURLUE_OK || value == nullptr)
            return {};
        std::string text(value);
        curl_free(value);
        return text;
    }

private:
    std::unique_ptr<CURLU, UrlDeleter> url_;
    bool valid_ = false;
};

// The scheme rule shared by the backend and the checkout script: https, or http on loopback.
std::string checkScheme(const Url& url, const std::string& refused)
{
    const std::string scheme = url.part(CURLUPART_SCHEME);
    if (scheme == "https" || (scheme == "http" && isLoopbackHost(url.part(CURLUPART_HOST))))
        return {};
    if (scheme == "http")
        return refused + "uses plain http, which is accepted only for a loopback host; use https";
    return refused + "must use https";
}

} // namespace

std::string checkServerURL(const std::string& url)
{
    if (url.empty())
        return "the backend URL is not set";
    const std::string refused = "backend URL \"" + url + "\" ";
    const Url parsed(url);
    if (!parsed.valid())
        return refused + "is not a URL; expected an origin such as https://api.example.com";
    const std::string path = parsed.part(CURLUPART_PATH);
    if (!parsed.part(CURLUPART_USER).empty() || !parsed.part(CURLUPART_QUERY).empty()
        || !parsed.part(CURLUPART_FRAGMENT).empty() || (path != "/" && !path.empty()) || url.back() == '/')
        return refused + "must be a bare origin (scheme, host, optional port) without a trailing slash";
    return checkScheme(parsed, refused);
}

std::string checkCheckoutScriptURL(const std::string& url)
{
    if (url.empty())
        return "the checkout script address is not set";
    const std::string refused = "checkout script address \"" + url + "\" ";
    const Url parsed(url);
    if (!parsed.valid() || parsed.part(CURLUPART_HOST).empty())
        return refused + "is not a URL; expected one such as https://checkout.example.com/v1/checkout.js";
    if (!parsed.part(CURLUPART_USER).empty())
        return refused + "must not carry a user name or password";
    return checkScheme(parsed, refused);
}

std::string checkRelayTarget(const std::string& url)
{
    if (relay::parseTarget(url))
        return {};
    return "relay target \"" + url + "\" must be an http origin such as http://localhost:8888";
}

std::string checkListenAddress(const std::string& address)
{
    const std::string refused = "listen address \"" + address + "\" ";
    const auto colon = address.rfind(':');
    if (colon == std::string::npos)
        return refused + "must be ip:port, such as 127.0.0.1:0";
    std::string host = address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    boost::system::error_code error;
    boost::asio::ip::make_address(host, error);
    if (error)
        return refused + "must name an IP address (\"[...]\" for IPv6), not a host name";
    const std::string port = address.substr(colon + 1);
    unsigned short number = 0;
    const auto [end, parseError] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || parseError != std::errc{} || end != port.data() + port.size())
        return refused + "must end in a port number from 0 to 65535";
    return {};
}

std::string originOf(const std::string& url)
{
    const Url parsed(url);
    const std::string scheme = parsed.part(CURLUPART_SCHEME);
    const std::string host = parsed.part(CURLUPART_HOST);
    if (scheme.empty() || host.empty())
        return {};
    const std::string port = parsed.part(CURLUPART_PORT);
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

} // namespace kestrova
