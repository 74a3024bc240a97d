#include "agent/tunnel/ngrok_config.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::unique_ptr<PrivateConfigFile> PrivateConfigFile::write(const std::string& text)
{
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error)
        base = "/tmp";
    std::string pattern = (base / "kestrova-ngrok-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return nullptr; // created 0700
    std::filesystem::path folder(pattern);
    auto file = folder / "ngrok.yml";

    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = fd >= 0 && fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; written && done < text.size();) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        written = n > 0;
        if (written)
            done += static_cast<std::size_t>(n);
    }
    if (fd >= 0)
        close(fd);
    auto config = std::unique_ptr<PrivateConfigFile>(new PrivateConfigFile(std::move(folder), std::move(file)));
    if (!written)
        return nullptr; // the destructor removes what was made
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
