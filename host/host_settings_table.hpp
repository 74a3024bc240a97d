#pragma once
// The one list of host.conf's keys: each with the member it fills, how its text is read and
// checked, and its line in host.conf.sample, which a test holds to this list.

#include "host/host_settings.hpp"

#include <span>
#include <string_view>

namespace kestrova::host {

struct HostSettingKey {
    std::string_view key;
    std::string_view description; // the sample's comment above the key
    std::string_view example; // the sample's value (commented out where the default stands)
    // Fills the member from the value's text; fails with the value's problem.
    Result<> (*read)(const std::string& value, HostSettings& settings);
};

std::span<const HostSettingKey> hostSettingsTable();

} // namespace kestrova::host
