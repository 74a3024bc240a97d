#include "host/host_state.hpp"

#include "platform/private_files.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace kestrova::host {
namespace {

nlohmann::json readObject(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in)
        return nullptr;
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    return parsed.is_object() ? parsed : nullptr;
}

std::string textOf(const nlohmann::json& object, const char* name)
{
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool flagOf(const nlohmann::json& object, const char* name)
{
    const auto found = object.find(name);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

} // namespace

std::filesystem::path linkFile(const std::filesystem::path& state) { return state / "host.key"; }
std::filesystem::path statusFile(const std::filesystem::path& state) { return state / "status.json"; }

Result<> prepareStateFolder(const std::filesystem::path& state)
{
    std::error_code error;
    std::filesystem::create_directories(state, error);
    if (error)
        return failure("The state folder " + state.string() + " cannot be made: " + error.message());
    // A trial file: a link must not be made that cannot be kept.
    const auto trial = state / ".writable";
    std::filesystem::remove(trial, error);
    if (auto written = platform::writePrivateFile(trial, ""); !written)
        return failure("The state folder " + state.string() + " is not writable: " + written.error().message);
    std::filesystem::remove(trial, error);
    return {};
}

Result<> saveLink(const std::filesystem::path& state, const HostLinkRecord& link)
{
    const nlohmann::json record{
        {"marketplace", link.marketplace}, {"host_key", link.hostKey}, {"owner_id", link.ownerID}, {"name", link.name}};
    return platform::replacePrivateFile(linkFile(state), record.dump());
}

std::optional<HostLinkRecord> loadLink(const std::filesystem::path& state)
{
    const auto object = readObject(linkFile(state));
    if (object.is_null() || textOf(object, "host_key").empty() || textOf(object, "marketplace").empty())
        return std::nullopt;
    return HostLinkRecord{
        textOf(object, "marketplace"), textOf(object, "host_key"), textOf(object, "owner_id"), textOf(object, "name")};
}

Result<> saveStatus(const std::filesystem::path& state, const ServiceStatus& status)
{
    const nlohmann::json record{{"listed", status.listed}, {"rented", status.rented}, {"paused", status.paused},
        {"machine_id", status.machineID}, {"since", status.since}, {"problem", status.problem}};
    return platform::replacePrivateFile(statusFile(state), record.dump());
}

std::optional<ServiceStatus> loadStatus(const std::filesystem::path& state)
{
    const auto object = readObject(statusFile(state));
    if (object.is_null())
        return std::nullopt;
    return ServiceStatus{flagOf(object, "listed"), flagOf(object, "rented"), flagOf(object, "paused"),
        textOf(object, "machine_id"), textOf(object, "since"), textOf(object, "problem")};
}

} // namespace kestrova::host
