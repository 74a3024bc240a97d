#include "app/settings_table.hpp"

#include "app/workspace_limits.hpp"

namespace kestrova {
namespace {

constexpr std::pair<std::string_view, TunnelKind> tunnelNames[] = {
    {"marketplace", TunnelKind::marketplace},
    {"ngrok", TunnelKind::ngrok},
    {"local", TunnelKind::local},
};

// The "local" here and the one in tunnelNames are separate choices, so a Docker workspace can be
// used with the local tunnel and the other way round. "docker" ends up as a null runner in the
// agent's options, which stands for the agent's default.
constexpr std::pair<std::string_view, WorkspaceRunnerKind> runnerNames[] = {
    {"docker", WorkspaceRunnerKind::docker},
    {"local", WorkspaceRunnerKind::local},
};

// In the file these are JSON strings: "on" is accepted, while a bare true is refused as not being
// a text, unlike the switches pauseForOwner and warmWorkspace. The variable takes the same three
// names, not 1 or 0.
constexpr std::pair<std::string_view, HardwareAcceleration> accelerationNames[] = {
    {"auto", HardwareAcceleration::automatic},
    {"on", HardwareAcceleration::on},
    {"off", HardwareAcceleration::off},
};

constexpr std::pair<std::string_view, ContainerEngineKind> engineNames[] = {
    {"docker", ContainerEngineKind::docker},
    {"podman", ContainerEngineKind::podman},
};

constexpr std::pair<std::string_view, ContainerGPUsKind> gpuNames[] = {
    {"all", ContainerGPUsKind::all},
    {"none", ContainerGPUsKind::none},
};

// File keys and variables are what users write; the members carry the code's own names.
const SettingKey table[] = {
    {.file = "backendURL",
        .env = "KESTROVA_BACKEND_URL",
        .member = &Settings::serverURL,
        .description = "the marketplace's address. https only; http is accepted for loopback hosts. Empty: the "
                       "address built into the program, else the window asks for it. The rest the program learns "
                       "from the marketplace; the keys below override what it says, for development.",
        .check = [](const std::string& url) { return url.empty() ? Result<>{} : checkServerURL(url); }},
    {.file = "backendCAFile",
        .env = "KESTROVA_BACKEND_CA_FILE",
        .member = &Settings::backendCAFile,
        .description = "a PEM file of the certificate authorities the backend's https certificate is checked "
                       "against instead of the system's, for a deployment with its own authority; empty: the "
                       "system's. The host agent's requests only (the page trusts the system's store); not on "
                       "Windows, where the authority goes into the system's certificate store.",
        .check = checkCAFile},
    {.file = "ngrokAuthtoken",
        .env = "KESTROVA_NGROK_AUTHTOKEN",
        .member = &Settings::ngrokToken,
        .description = "the tunnel service account's authtoken. A secret: keep this file private (chmod 600).",
        .secret = true},
    {.file = "imageNamespace",
        .env = "KESTROVA_IMAGE_NAMESPACE",
        .member = &Settings::imageNamespace,
        .description = "registry namespace of the gpu-jupyter workspace image."},
    {.file = "workspaceRunner",
        .env = "KESTROVA_WORKSPACE_RUNNER",
        .member = Choice<WorkspaceRunnerKind>{&Settings::workspaceRunner, runnerNames},
        .description = "\"docker\" (the GPU container) or \"local\" (jupyter-notebook as a child process on "
                       "127.0.0.1 at the relay target's port, a folder per rental in the data folder; no Docker "
                       "or GPU needed)."},
    {.file = "tunnel",
        .env = "KESTROVA_TUNNEL",
        .member = Choice<TunnelKind>{&Settings::tunnel, tunnelNames},
        .description = "\"marketplace\" (the marketplace's gateway, dialled out to: no inbound connection or other "
                       "account needed), \"ngrok\" (the tunnel service, with its authtoken) or \"local\" (loopback "
                       "listener, for development and tests)."},
    {.file = "gatewayURL",
        .env = "KESTROVA_GATEWAY_URL",
        .member = &Settings::gatewayURL,
        .description = "the gateway's origin (https://gw1.example.com) instead of the one the marketplace gives at "
                       "registration; empty: the marketplace's. Certificates are checked as the backend's are.",
        .check = checkGatewayURL},
    {.file = "ngrokPath",
        .env = "KESTROVA_NGROK_PATH",
        .member = &Settings::ngrokPath,
        .description = "the tunnel service's agent program; a bare name is looked up on PATH."},
    {.file = "localTunnelAddress",
        .env = "KESTROVA_LOCAL_TUNNEL_ADDRESS",
        .member = &Settings::localTunnelAddress,
        .description = "ip:port the local tunnel listens on (port 0: any free port).",
        .check = checkListenAddress},
    {.file = "relayTarget",
        .env = "KESTROVA_RELAY_TARGET",
        .member = &Settings::relayTarget,
        .description = "where the relay sends workspace traffic.",
        .check = checkRelayTarget},
    {.file = "firebaseConfig",
        .env = "KESTROVA_FIREBASE_CONFIG",
        .member = &Settings::firebaseConfig,
        .description = "the identity project's web configuration (in the variable: JSON text)."},
    {.file = "paymentKey",
        .env = "KESTROVA_PAYMENT_KEY",
        .member = &Settings::paymentKey,
        .description = "the payment provider's key id (public; the secret stays with the backend)."},
    {.file = "checkoutScriptURL",
        .env = "KESTROVA_CHECKOUT_SCRIPT_URL",
        .member = &Settings::checkoutScriptURL,
        .description = "address of the payment checkout script. https only; http is accepted for loopback hosts.",
        .check = checkCheckoutScriptURL},
    {.file = "authEmulatorURL",
        .env = "KESTROVA_AUTH_EMULATOR_URL",
        .member = &Settings::authEmulatorURL,
        .description = "set to use the identity emulator (development), e.g. http://127.0.0.1:9099."},
    {.file = "dataDir",
        .env = "KESTROVA_DATA_DIR",
        .member = &Settings::dataDir,
        .description = "this instance's own folder for web storage (sign-in); empty: the XDG data and cache folders."},
    {.file = "hardwareAcceleration",
        .env = "KESTROVA_HARDWARE_ACCELERATION",
        .member = Choice<HardwareAcceleration>{&Settings::hardwareAcceleration, accelerationNames},
        .description = "\"auto\" (off on software-only GL), \"on\" or \"off\"."},
    {.file = "pauseForOwner",
        .env = "KESTROVA_PAUSE_FOR_OWNER",
        .member = &Settings::pauseForOwner,
        .description = "while hosting, leave the marketplace when another program uses the GPU and come back after "
                       "2 idle minutes (the page's \"Pause while I use my GPU\" switch, once used, decides instead); "
                       "in the variable 1 or 0."},
    {.file = "warmWorkspace",
        .env = "KESTROVA_WARM_WORKSPACE",
        .member = &Settings::warmWorkspace,
        .description = "while hosting and not rented, keep one fresh workspace started and waiting on this machine, so "
                       "that a rental is ready at once (an idle notebook server, or its container); in the variable 1 "
                       "or 0."},
    {.file = "containerEngine",
        .env = "KESTROVA_CONTAINER_ENGINE",
        .member = Choice<ContainerEngineKind>{&Settings::containerEngine, engineNames},
        .description = "the container runner's engine: \"docker\" or \"podman\", looked up on PATH."},
    {.file = "containerGPUs",
        .env = "KESTROVA_CONTAINER_GPUS",
        .member = Choice<ContainerGPUsKind>{&Settings::containerGPUs, gpuNames},
        .description = "the GPUs a workspace container gets: \"all\" (Docker's --gpus all; Podman's CDI device "
                       "nvidia.com/gpu=all) or \"none\", for a machine without one."},
    {.file = "workspaceMemory",
        .env = "KESTROVA_WORKSPACE_MEMORY",
        .member = &Settings::workspaceMemory,
        .description = "the most memory a workspace container may use, swap included: a share of this machine's "
                       "memory such as \"90%\", or a size such as \"16g\"; past it the renter's process is killed.",
        .check = checkWorkspaceMemory},
    {.file = "workspaceProcesses",
        .env = "KESTROVA_WORKSPACE_PROCESSES",
        .member = &Settings::workspaceProcesses,
        .description = "the most processes and threads a workspace container may run (at least 64).",
        .check = checkWorkspaceProcesses},
    {.file = "workspaceSharedMemory",
        .env = "KESTROVA_WORKSPACE_SHARED_MEMORY",
        .member = &Settings::workspaceSharedMemory,
        .description = "the size of a workspace container's /dev/shm, such as \"2g\"; empty: the smaller of 2 GiB "
                       "and a quarter of this machine's memory.",
        .check = checkWorkspaceSharedMemory},
    {.file = "workspaceCPUs",
        .env = "KESTROVA_WORKSPACE_CPUS",
        .member = &Settings::workspaceCPUs,
        .description = "how many CPUs' worth of time a workspace container may use, such as \"4\" or \"2.5\"; "
                       "empty: no cap.",
        .check = checkWorkspaceCPUs},
};

} // namespace

// The span views the static array, so it stays valid for as long as the program runs and callers
// may walk it repeatedly: once to read the settings, and again to remove the variables of the rows
// marked secret. A row added to the array is picked up by both walks without further changes.
std::span<const SettingKey> settingsTable() { return table; }

} // namespace kestrova
