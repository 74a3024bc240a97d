#pragma once
// What kestrova-host keeps in its state folder besides the agent's own files: the link (the host
// key, a secret, with its owner and marketplace) and the running service's last status, which
// `status` reads. Files are private (mode 0600) and replaced whole.

#include "platform/result.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::host {

struct HostLinkRecord {
    std::string marketplace;
    std::string hostKey; // secret
    std::string ownerID;
    std::string name;
};

struct ServiceStatus {
    bool listed = false;
    bool rented = false;
    bool paused = false;
    std::string machineID;
    std::string since; // ISO 8601 UTC of the last change
    std::string problem; // the last refusal, empty while all is well
};

std::filesystem::path linkFile(const std::filesystem::path& state);
std::filesystem::path statusFile(const std::filesystem::path& state);

// Fails with a line for people when the folder cannot be made or written, before anything goes in.
Result<> prepareStateFolder(const std::filesystem::path& state);
Result<> saveLink(const std::filesystem::path& state, const HostLinkRecord& link);
std::optional<HostLinkRecord> loadLink(const std::filesystem::path& state);
Result<> saveStatus(const std::filesystem::path& state, const ServiceStatus& status);
std::optional<ServiceStatus> loadStatus(const std::filesystem::path& state);

} // namespace kestrova::host
