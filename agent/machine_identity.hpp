#pragma once
// The machine's identity kept between hosting periods (its id and token, in a file only this user
// reads), so that registering again lists the same machine with its record. Thread-safe.

#include "backend/marketplace_client.hpp"
#include "platform/result.hpp"

#include <filesystem>
#include <optional>

namespace kestrova {

// Nothing when the file is missing or does not hold an identity.
std::optional<backend::MachineCredentials> readMachineIdentity(const std::filesystem::path& file);
// Replaces the file whole: a reader never finds half an identity.
Result<> keepMachineIdentity(const std::filesystem::path& file, const backend::MachineCredentials& machine);

} // namespace kestrova
