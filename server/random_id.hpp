#pragma once
// Unguessable identifiers from the system's cryptographic random source (platform's). Thread-safe.

#include <string>
#include <string_view>

namespace kestrova::server {

// `prefix` followed by `length` characters of [0-9A-Za-z].
std::string randomID(std::string_view prefix, std::size_t length);
// `length` characters of `alphabet` (at most 256 of them), each equally likely.
std::string randomText(std::string_view alphabet, std::size_t length);

} // namespace kestrova::server
