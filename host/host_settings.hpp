#pragma once
// The settings of kestrova-host, the hosting service for a server without a screen: read once at
// start from its configuration file (host.conf, `key = value` lines, `#` comments), then passed by
// value. The file's keys are listed once, in host_settings_table.cpp; host.conf.sample documents
// each. The ngrok token is a secret: nothing here prints it.

#include "app/settings.hpp"
#include "platform/environment.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::host {

struct HostSettings {
    std::string marketplace; // the marketplace backend's origin
    std::string price; // rupees per hour, as the owner wrote it
    std::string name; // what the owner sees; empty: this machine's host name
    WorkspaceRunnerKind runner = WorkspaceRunnerKind::docker;
    std::string imageNamespace;
    TunnelKind tunnel = TunnelKind::ngrok;
    std::string ngrokToken; // secret
    std::string ngrokPath = "ngrok";
    std::string localTunnelAddress = "127.0.0.1:0";
    std::string relayTarget = "http://localhost:8888";
    std::string backendCAFile;
    std::string stateDir; // empty: the default, see stateFolder
    bool warmWorkspace = true;
    bool pauseForOwner = true;
};

// The configuration file: $KESTROVA_HOST_CONFIG, else /etc/kestrova-host/host.conf when it
// exists, else host.conf in the user's folder ($XDG_CONFIG_HOME/kestrova-host or
// ~/.config/kestrova-host).
std::filesystem::path configFilePath(const platform::Environment& env);

// The settings, or one line per problem ("host.conf:3: price: not a plain number"). A missing file
// reads as empty; a key given twice, an unknown key and a line without '=' are problems too.
struct ReadSettings {
    HostSettings settings;
    std::vector<std::string> problems;
};
ReadSettings parseHostSettings(const std::string& text, const std::string& fileName);
ReadSettings loadHostSettings(const std::filesystem::path& file);
// What only running needs: a price. One line per setting missing.
std::vector<std::string> missingForRun(const HostSettings& settings);

// Where the key, the machine's identity, the activity log and the status go: state_dir, else
// $STATE_DIRECTORY (systemd's StateDirectory=), else /var/lib/kestrova-host for root, else
// $XDG_STATE_HOME/kestrova-host or ~/.local/state/kestrova-host.
std::filesystem::path stateFolder(const HostSettings& settings, const platform::Environment& env, bool root);

// The agent's settings as the desktop program would have them, for its wiring.
Settings agentSettings(const HostSettings& settings, const std::filesystem::path& state);

} // namespace kestrova::host
