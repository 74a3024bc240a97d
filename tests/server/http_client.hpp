#pragma once
// A blocking HTTP/1.1 client for tests: one connection per request, loopback only.
// Throws std::runtime_error when the server cannot be reached or answers garbage.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::server::test {

struct HttpReply {
    unsigned status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
    std::string header(const std::string& name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

HttpReply httpCall(const std::string& host, std::uint16_t port, const std::string& method, const std::string& target,
    const std::string& body = "", const Headers& headers = {});

} // namespace kestrova::server::test
