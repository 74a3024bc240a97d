#pragma once
// One blocking HTTP exchange on its own curl handle. Thread-safe.

#include <chrono>
#include <stop_token>
#include <string>

namespace kestrova::backend {

struct HttpRequest {
    std::string method; // GET, POST or DELETE
    std::string url;
    std::string jsonBody; // sent with content type application/json when the method is POST
    std::chrono::milliseconds timeout{0}; // whole request; zero: no limit
    std::stop_token stop; // aborts the request within about a second
};

struct HttpReply {
    bool reached = false; // a status line arrived; the body may still be cut short
    std::string body; // what was read, even when reading it failed part-way
};

HttpReply perform(const HttpRequest& request);

} // namespace kestrova::backend
