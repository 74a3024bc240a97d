#pragma once
// Paise as people read rupees in the server's texts and the operator's lines. Pure; thread-safe.

#include "server/store.hpp"

#include <string>

namespace kestrova::server {

// "1234.50", "-0.05": two decimals, no grouping, no currency sign.
std::string rupeeText(Paise amount);

} // namespace kestrova::server
