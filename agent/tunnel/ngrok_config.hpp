#pragma once
// The ngrok agent's configuration file for one session: the authtoken lives only here, in a
// folder and file that only the current user can open (platform/private_files.hpp), removed
// when this object goes. Not thread-safe.

#include "platform/result.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace kestrova {

// The file's text: no tunnels of its own, the local API on `webPort` of 127.0.0.1, JSON logs on stdout.
std::string ngrokConfigText(const std::string& ngrokToken, unsigned short webPort);

class PrivateConfigFile {
public:
    // Fails when the folder or file cannot be created.
    static Result<std::unique_ptr<PrivateConfigFile>> write(const std::string& text);
    ~PrivateConfigFile();
    PrivateConfigFile(const PrivateConfigFile&) = delete;
    PrivateConfigFile& operator=(const PrivateConfigFile&) = delete;

    const std::filesystem::path& path() const { return file_; }

private:
    PrivateConfigFile(std::filesystem::path folder, std::filesystem::path file);
    std::filesystem::path folder_;
    std::filesystem::path file_;
};

} // namespace kestrova
