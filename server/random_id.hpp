#pragma once
// Unguessable identifiers from the system's cryptographic random source. Thread-safe.

#include <string>
#include <string_view>

namespace kestrova::server {

// `prefix` followed by `length` characters of [0-9A-Za-z].
std::string randomID(std::string_view prefix, std::size_t length);

} // namespace kestrova::server
