#include "app/settings_file.hpp"

#include "platform/private_files.hpp"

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
    if (file.has_parent_path()) {
        if (auto made = platform::makePrivateFolderAt(file.parent_path()); !made)
            return failure("The settings could not be saved in " + path + " (" + made.error().message + ").");
    }
    if (auto wrote = platform::replacePrivateFile(file, settings.dump(2) + "\n"); !wrote)
        return failure("The settings could not be saved in " + path + " (" + wrote.error().message + ").");
    return {};
}

} // namespace kestrova
