#pragma once
// The one list of settings: each file key with the environment variable that overrides it, the
// member it fills and its line in app/settings.sample.json. Reading goes through it, and a test
// holds the sample to it.

#include "app/settings.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kestrova {

// A text setting naming one value of an enumeration.
template<class E> struct Choice {
    E Settings::*member;
    std::span<const std::pair<std::string_view, E>> names;
};

// Texts and choices come as JSON strings in the file; objects as JSON objects, or as JSON text
// in the environment; switches as JSON true or false, or as "1" or "0" in the environment.
using SettingMember = std::variant<std::string Settings::*, nlohmann::json Settings::*, bool Settings::*, Choice<TunnelKind>,
    Choice<WorkspaceRunnerKind>, Choice<HardwareAcceleration>, Choice<ContainerEngineKind>, Choice<ContainerGPUsKind>>;

struct SettingKey {
    std::string_view file;
    std::string_view env;
    SettingMember member;
    std::string_view description; // the sample's comment on the key reads "<env>: <description>"
    // Text settings only: fails with the problem of the value finally read.
    Result<> (*check)(const std::string& value) = nullptr;
    bool secret = false; // see forgetSecretVariables
};

std::span<const SettingKey> settingsTable();

} // namespace kestrova
