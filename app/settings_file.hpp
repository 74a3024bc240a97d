#pragma once
// Writing one key back into the user's settings file, keeping the others: created with its folder,
// private to the user (0600), replaced whole so a reader never sees half a file.

#include "platform/result.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace kestrova {

// Fails with one sentence naming the file when it cannot be read as settings or written.
Result<> writeSetting(const std::string& path, const std::string& key, const nlohmann::json& value);

} // namespace kestrova
