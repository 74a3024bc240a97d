#include "agent/tunnel/ngrok_config.hpp"

#include "platform/private_files.hpp"

#include <nlohmann/json.hpp>

namespace kestrova {

std::string ngrokConfigText(const std::string& ngrokToken, unsigned short webPort)
{
    // A JSON string is a valid YAML double-quoted scalar, so no token text can add keys.
    const auto quoted = nlohmann::json(ngrokToken).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    return "version: \"2\"\n"
           "authtoken: "
        + quoted
        + "\n"
          "web_addr: 127.0.0.1:"
        + std::to_string(webPort)
        + "\n"
          "log: stdout\n"
          "log_format: json\n"
          "log_level: info\n"
          "console_ui: false\n"
          "update_check: false\n";
}

Result<std::unique_ptr<PrivateConfigFile>> PrivateConfigFile::write(const std::string& text)
{
    auto folder = platform::makePrivateFolder("kestrova-ngrok-");
    if (!folder)
        return folder.error();
    auto file = folder.value() / "ngrok.yml";
    const auto written = platform::writePrivateFile(file, text);
    auto config = std::unique_ptr<PrivateConfigFile>(new PrivateConfigFile(std::move(folder).value(), std::move(file)));
    if (!written)
        return written.error(); // the destructor removes what was made
    return config;
}

PrivateConfigFile::PrivateConfigFile(std::filesystem::path folder, std::filesystem::path file)
    : folder_(std::move(folder)),
      file_(std::move(file))
{
}

PrivateConfigFile::~PrivateConfigFile()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

} // namespace kestrova
