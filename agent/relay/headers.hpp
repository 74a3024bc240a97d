#pragma once
// Header rewriting of the workspace relay, as a standard reverse proxy does it.
// Pure functions over a message head; thread-safe.

#include <boost/beast/http/message.hpp>

#include <string>
#include <string_view>

namespace kestrova::relay {

namespace http = boost::beast::http;

// Removes the hop-by-hop fields (Connection, Proxy-Connection, Keep-Alive, Proxy-Authenticate,
// Proxy-Authorization, TE, Trailer, Transfer-Encoding, Upgrade) and every field that Connection names.
void removeHopByHop(http::fields& fields);

// The protocol a request asks to switch to ("websocket"), empty when it asks for none:
// Upgrade is set and Connection lists the token "upgrade".
std::string requestedUpgrade(const http::fields& fields);

// Rewrites a client's request head for the target. Host is left as it came; "TE: trailers" is
// kept when the client sent it; the client's address is appended to X-Forwarded-For; a requested
// upgrade is announced again; Expect is dropped because the relay answers 100-continue itself.
void prepareRequest(http::request_header<>& head, std::string_view clientAddress);

// Rewrites the target's response head for the client. A 101 keeps its Connection: Upgrade
// and Upgrade fields, since they are what the switch means.
void prepareResponse(http::response_header<>& head);

// The request target in origin form: an absolute-form target (http://host/path?q) loses its
// scheme and authority; anything else is returned unchanged.
std::string originForm(std::string_view target);

} // namespace kestrova::relay
