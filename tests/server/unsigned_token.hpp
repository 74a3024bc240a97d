#pragma once
// Builds identity tokens shaped like the emulator's (alg "none"), for unit tests only.

#include <nlohmann/json.hpp>

#include <string>

namespace kestrova::server::test {

std::string base64Url(const std::string& bytes);
std::string makeToken(const nlohmann::json& header, const nlohmann::json& claims, const std::string& signature = "");
// A valid emulator token for `uid` in project `projectID`, expiring an hour after `nowSeconds`.
std::string emulatorToken(const std::string& uid, const std::string& projectID, long long nowSeconds);

} // namespace kestrova::server::test
