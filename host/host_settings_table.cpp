#include "host/host_settings_table.hpp"

#include "app/address_checks.hpp"
#include "backend/registration_body.hpp"

namespace kestrova::host {
namespace {

Result<> text(const std::string& value, std::string& member)
{
    member = value;
    return {};
}

Result<> checked(const std::string& value, std::string& member, Result<> (*check)(const std::string&))
{
    if (auto fine = check(value); !fine)
        return fine;
    member = value;
    return {};
}

Result<> flag(const std::string& value, bool& member)
{
    if (value != "yes" && value != "no")
        return failure("\"yes\" or \"no\", not \"" + value + "\"");
    member = value == "yes";
    return {};
}

Result<> price(const std::string& value, std::string& member)
{
    if (!backend::isPlainPrice(value))
        return failure("rupees per hour as a plain number, such as 50 or 49.5, not \"" + value + "\"");
    member = value;
    return {};
}

const HostSettingKey table[] = {
    {"marketplace",
        "The marketplace backend's origin: https, or http on this machine; empty: the one `link` linked with.", "",
        [](const std::string& v, HostSettings& s) { return checked(v, s.marketplace, checkServerURL); }},
    {"price", "Rupees per hour the machine is listed at.", "50",
        [](const std::string& v, HostSettings& s) { return price(v, s.price); }},
    {"name", "What the owner's host panel calls this server; empty: its host name.", "",
        [](const std::string& v, HostSettings& s) { return text(v, s.name); }},
    {"runner",
        "\"docker\" (the GPU container, the default) or \"local\" (jupyter-notebook as a child process, no "
        "Docker or GPU needed).",
        "docker",
        [](const std::string& v, HostSettings& s) -> Result<> {
            if (v != "docker" && v != "local")
                return failure("\"docker\" or \"local\", not \"" + v + "\"");
            s.runner = v == "local" ? WorkspaceRunnerKind::local : WorkspaceRunnerKind::docker;
            return {};
        }},
    {"image_namespace", "Registry namespace of the gpu-jupyter workspace image (docker runner).", "",
        [](const std::string& v, HostSettings& s) { return text(v, s.imageNamespace); }},
    {"tunnel", "\"ngrok\" (a public address, the default) or \"local\" (a loopback listener, for tests).", "ngrok",
        [](const std::string& v, HostSettings& s) -> Result<> {
            if (v != "ngrok" && v != "local")
                return failure("\"ngrok\" or \"local\", not \"" + v + "\"");
            s.tunnel = v == "local" ? TunnelKind::local : TunnelKind::ngrok;
            return {};
        }},
    {"ngrok_authtoken",
        "The tunnel service account's authtoken. A secret: keep this file readable by the service only.", "",
        [](const std::string& v, HostSettings& s) { return text(v, s.ngrokToken); }},
    {"ngrok_path", "The tunnel service's agent program; a bare name is looked up on PATH.", "ngrok",
        [](const std::string& v, HostSettings& s) { return text(v, s.ngrokPath); }},
    {"local_tunnel_address", "ip:port the local tunnel listens on (port 0: any free port).", "127.0.0.1:0",
        [](const std::string& v, HostSettings& s) { return checked(v, s.localTunnelAddress, checkListenAddress); }},
    {"relay_target", "Where the relay sends workspace traffic.", "http://localhost:8888",
        [](const std::string& v, HostSettings& s) { return checked(v, s.relayTarget, checkRelayTarget); }},
    {"backend_ca_file", "A PEM file of authorities the backend's certificate is checked against; empty: the system's.",
        "", [](const std::string& v, HostSettings& s) { return checked(v, s.backendCAFile, checkCAFile); }},
    {"state_dir",
        "Where the host key, the machine's identity, the activity log and the status go; empty: systemd's "
        "StateDirectory, else /var/lib/kestrova-host (root) or ~/.local/state/kestrova-host.",
        "", [](const std::string& v, HostSettings& s) { return text(v, s.stateDir); }},
    {"warm_workspace", "\"yes\": a spare workspace waits for the next rental while listed.", "yes",
        [](const std::string& v, HostSettings& s) { return flag(v, s.warmWorkspace); }},
    {"pause_for_owner", "\"yes\": the machine steps off the market while its owner uses the GPU.", "yes",
        [](const std::string& v, HostSettings& s) { return flag(v, s.pauseForOwner); }},
};

} // namespace

std::span<const HostSettingKey> hostSettingsTable() { return table; }

} // namespace kestrova::host
