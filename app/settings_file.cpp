#include "app/settings_file.hpp"

#include "platform/private_files.hpp"
#include "platform/random_bytes.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrova {

Result<> writeSetting(const std::string& path, const std::string& key, const nlohmann::json& value)
{
    namespace fs = std::filesystem;
    const fs::path file(path);
    nlohmann::json settings = nlohmann::json::object();
    if (std::ifstream in(file); in) {
        std::stringstream text;
        text << in.rdbuf();
        if (!text.str().empty())
            settings = nlohmann::json::parse(text.str(), nullptr, false, /*ignore_comments=*/true);
        if (!settings.is_object())
            return failure("The settings file " + path + " is not a JSON object, so it was left as it is.");
    }
    settings[key] = value;
    std::error_code error;
    if (file.has_parent_path() && !fs::exists(file.parent_path(), error)) {
        fs::create_directories(file.parent_path(), error);
        if (!error)
            fs::permissions(file.parent_path(), fs::perms::owner_all, error);
    }
    const auto suffix = platform::randomHex(6);
    if (!suffix)
        return suffix.error();
    const fs::path written = file.string() + ".new-" + suffix.value();
    if (auto wrote = platform::writePrivateFile(written, settings.dump(2) + "\n"); !wrote)
        return failure("The settings could not be saved in " + path + " (" + wrote.error().message + ").");
    fs::rename(written, file, error);
    if (error) {
        fs::remove(written, error);
        return failure("The settings could not be saved in " + path + ".");
    }
    return {};
}

} // namespace kestrova
