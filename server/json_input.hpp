#pragma once
// Reading request bodies: a JSON object with members of the expected types, or a 400 text.

#include "platform/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::server {

Result<nlohmann::json> parseObject(const std::string& body);
// A non-empty string of at most maxSize bytes.
Result<std::string> stringMember(const nlohmann::json& object, const char* name, std::size_t maxSize);
// The same, or an empty text when the member is absent or null.
Result<std::string> optionalStringMember(const nlohmann::json& object, const char* name, std::size_t maxSize);
// An integral JSON number within [min, max].
Result<std::int64_t> integerMember(const nlohmann::json& object, const char* name, std::int64_t min, std::int64_t max);
// JSON true or false.
Result<bool> booleanMember(const nlohmann::json& object, const char* name);
// The same, or nothing when the member is absent or null.
Result<std::optional<std::int64_t>> optionalIntegerMember(
    const nlohmann::json& object, const char* name, std::int64_t min, std::int64_t max);
// A finite JSON number within [min, max].
Result<double> numberMember(const nlohmann::json& object, const char* name, double min, double max);

} // namespace kestrova::server
