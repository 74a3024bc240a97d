#pragma once
// Deployment settings of one program instance: read once at start, then passed by value.
// The ngrok token is a secret: nothing here prints, logs or formats it.

#include "app/address_checks.hpp"
#include "platform/environment.hpp"
#include "platform/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace kestrova {

enum class TunnelKind { marketplace, ngrok, local };
enum class WorkspaceRunnerKind { docker, local };
enum class HardwareAcceleration { automatic, on, off };
enum class ContainerEngineKind { docker, podman };
enum class ContainerGPUsKind { all, none };

struct Settings {
    std::string serverURL; // marketplace backend origin: https; http only for loopback hosts
    std::string backendCAFile; // PEM authorities the backend's certificate is checked against; empty: the system's
    std::string ngrokToken; // secret
    std::string imageNamespace; // registry namespace of the gpu-jupyter workspace image
    WorkspaceRunnerKind workspaceRunner = WorkspaceRunnerKind::docker;
    TunnelKind tunnel = TunnelKind::marketplace;
    std::string gatewayURL; // the gateway's origin instead of the marketplace's choice; empty: the marketplace's
    std::string ngrokPath = "ngrok"; // the tunnel service's agent program, looked up on PATH when bare
    std::string localTunnelAddress = "127.0.0.1:0"; // host:port of the local endpoint listener
    std::string relayTarget = "http://localhost:8888";
    nlohmann::json firebaseConfig = nlohmann::json::object();
    std::string paymentKey;
    std::string checkoutScriptURL = "https://checkout.razorpay.com/v1/checkout.js";
    std::string authEmulatorURL; // empty: the real identity service
    std::string dataDir; // web storage of this instance; empty: the user's XDG folders
    HardwareAcceleration hardwareAcceleration = HardwareAcceleration::automatic;
    bool pauseForOwner = true; // hosting steps aside while the owner uses the GPU, until the page says otherwise
    bool warmWorkspace = true; // a spare workspace waits for the next rental while listed
    ContainerEngineKind containerEngine = ContainerEngineKind::docker;
    ContainerGPUsKind containerGPUs = ContainerGPUsKind::all;
    std::string workspaceMemory = "90%"; // of this machine's memory, or a size such as "16g"
    std::string workspaceProcesses = "4096";
    std::string workspaceSharedMemory; // a size; empty: the smaller of 2 GiB and a quarter of memory
    std::string workspaceCPUs; // a CPU count such as "4" or "2.5"; empty: no cap

    // Not settings of the file: what the marketplace said of itself (marketplace_description.hpp),
    // and which file keys the file or the environment gave (those win over the marketplace's word).
    std::string marketplaceName;
    std::int64_t minimumTopUp = 50; // rupees
    std::set<std::string, std::less<>> givenKeys;
};

using platform::Environment;

// Settings file: $KESTROVA_SETTINGS_FILE, else settings.json in the user's settings folder
// (platform/user_folders.hpp: $XDG_CONFIG_HOME/kestrova or ~/.config/kestrova; on Windows
// %APPDATA%\Kestrova). A missing file is fine; each key of the file is
// overridden by its environment variable (KESTROVA_*) when that is set, even to "".
std::string settingsFilePath(const Environment& env);
Result<Settings> loadSettings(const Environment& env);
Result<Settings> parseSettings(const std::string& fileText, const Environment& env);

// Removes the variables of secret settings from this process's environment, so that no child
// process (Docker, the web engine, the tunnel agent) inherits them. Call once they are read.
void forgetSecretVariables();

} // namespace kestrova
