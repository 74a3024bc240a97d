#pragma once
// Absolute URLs read by one parser (Boost.URL, RFC 3986): their parts, their origin, and the
// plain http origins a relay can be sent to.

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::platform {

struct URLParts {
    std::string scheme; // in lower case
    std::string host; // as written; an IPv6 literal keeps its brackets ("[::1]")
    std::string hostAddress; // the host without an IPv6 literal's brackets
    std::optional<std::string> port; // as written; "host:" has an empty one
    std::string path; // percent-encoded, as written
    std::optional<std::string> query; // percent-encoded, without its "?"; "x?" has an empty one
    bool hasUserInfo = false;
    bool hasFragment = false;
};

// Nothing unless `text` is an absolute URL (a scheme, then the rest; a fragment may end it).
std::optional<URLParts> parseURL(std::string_view text);

// "scheme://host[:port]" of an absolute URL with a host, the scheme in lower case and the port
// only when written; empty for anything else.
std::string originOf(std::string_view url);

struct HostAndPort {
    std::string host; // an IPv6 literal without its brackets
    std::string port; // digits, 80 when none is written
};

// "http://host[:port][/]" and nothing more (no other scheme, path, query, fragment or user).
std::optional<HostAndPort> plainHTTPOrigin(std::string_view url);

} // namespace kestrova::platform
