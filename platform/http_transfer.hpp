#pragma once
// One blocking HTTP exchange on a connection of its own (libcurl). Safe to call from several
// threads at once.

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::platform {

struct HttpTransfer {
    std::string method = "GET";
    std::string url; // http or https only; redirects are not followed
    std::string body; // sent with `contentType` when not empty
    std::string contentType = "application/json";
    std::string authorization; // the Authorization header's value ("Bearer <token>"), sent when not empty
    // Further header fields as name and value; neither may hold a line break.
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds timeout{0}; // the whole exchange; zero: no limit
    // A connection that takes longer to open, or on which nothing arrives for this long, is
    // abandoned however long the exchange has run; zero: no such limit. Whole seconds.
    std::chrono::seconds idleLimit{0};
    bool bypassProxy = false; // for services on this machine
    std::stop_token stop; // aborts the exchange within about a second
    // A PEM file of the certificate authorities an https peer is checked against instead of the
    // system's (a private deployment's own authority); empty: the system's. POSIX only: on
    // Windows such an exchange fails, as the system's certificate store is the way to trust one.
    std::string caFile;
    // A longer body ends the exchange as failed (a peer that sends without end); zero: no limit.
    std::size_t bodyLimit = 0;
};

struct HttpResult {
    bool completed = false; // the exchange ran to its end without a transport error
    long status = 0; // zero when no status line arrived
    std::string body; // what was read, even when reading failed part-way
    std::string error; // the transport error's text, when there was one
    bool tooLong = false; // the reply's body passed the request's bodyLimit
    // The reply's header fields as they came, names in lower case; of the last reply when an
    // interim one (100 Continue) came first.
    std::vector<std::pair<std::string, std::string>> headers;

    // The first value of the header field `name` (any case); empty when the reply had none.
    std::string header(std::string_view name) const;

    // In a few words for people: "HTTP 500", or the transport error ("Failed to connect to …").
    std::string reason() const;
};

HttpResult transfer(const HttpTransfer& request);

} // namespace kestrova::platform
