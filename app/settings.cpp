#include "app/settings.hpp"

#include "app/settings_table.hpp"
#include "platform/user_folders.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace kestrova {
namespace {

using Json = nlohmann::json;

// An unset variable and one set to "" look the same here, which suits the settings file path;
// KeyReader has its own lookup that tells them apart.
std::string envValue(const Environment& env, const std::string& name)
{
    auto it = env.find(name);
    return it == env.end() ? std::string{} : it->second;
}

template<class E> std::string listNames(std::span<const std::pair<std::string_view, E>> names)
{
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        // The last name is joined with "or", the ones before it with commas: three names give
        // "auto", "on" or "off", and two give "ngrok" or "local", each in its quotes.
        if (i > 0)
            list += i + 1 == names.size() ? " or " : ", ";
        list += "\"" + std::string(names[i].first) + "\"";
    }
    return list;
}

// Fills the member of each key from the file, then from the environment, which overrides it.
// Each read fails with the problem of the value.
class KeyReader {
public:
    KeyReader(const Json& file, const Environment& env, Settings& settings)
        : file_(file),
          env_(env),
          settings_(settings)
    {
    }

    Result<> read(const SettingKey& key)
    {
        if (fileValue(key) || envValue(key))
            settings_.givenKeys.emplace(key.file);
        return std::visit([&](auto member) { return into(key, member); }, key.member);
    }

private:
    Result<> into(const SettingKey& key, std::string Settings::*member)
    {
        auto value = text(key);
        if (!value)
            return value.error();
        if (auto& found = value.value())
            settings_.*member = std::move(*found);
        if (!key.check)
            return {};
        if (auto checked = key.check(settings_.*member); !checked)
            return failure(
                checked.error().message + " (" + std::string(key.file) + " or " + std::string(key.env) + ")");
        return {};
    }

    Result<> into(const SettingKey& key, Json Settings::*member)
    {
        if (const Json* inFile = fileValue(key)) {
            if (!inFile->is_object())
                return failure("setting \"" + std::string(key.file) + "\" must be an object");
            settings_.*member = *inFile;
        }
        if (const std::string* inEnv = envValue(key)) {
            Json parsed = Json::parse(*inEnv, nullptr, false);
            if (!parsed.is_object())
                return failure(std::string(key.env) + " must hold a JSON object");
            settings_.*member = std::move(parsed);
        }
        return {};
    }

    Result<> into(const SettingKey& key, bool Settings::*member)
    {
        if (const Json* inFile = fileValue(key)) {
            if (!inFile->is_boolean())
                return failure("setting \"" + std::string(key.file) + "\" must be true or false");
            settings_.*member = inFile->get<bool>();
        }
        if (const std::string* inEnv = envValue(key)) {
            if (*inEnv != "1" && *inEnv != "0")
                return failure(std::string(key.env) + " must be 1 or 0");
            settings_.*member = *inEnv == "1";
        }
        return {};
    }

    template<class E> Result<> into(const SettingKey& key, Choice<E> choice)
    {
        auto value = text(key);
        if (!value)
            return value.error();
        if (!*value)
            return {};
        for (const auto& [name, option] : choice.names)
            if (name == **value) {
                settings_.*choice.member = option;
                return {};
            }
        return failure("setting \"" + std::string(key.file) + "\" must be " + listNames(choice.names) + ", not \""
            + **value + "\"");
    }

    // A text setting as read: its value when the file or the environment holds it.
    Result<std::optional<std::string>> text(const SettingKey& key) const
    {
        std::optional<std::string> text;
        if (const Json* inFile = fileValue(key)) {
            if (!inFile->is_string())
                return failure("setting \"" + std::string(key.file) + "\" must be a text");
            text = inFile->get<std::string>();
        }
        if (const std::string* inEnv = envValue(key))
            text = *inEnv;
        return text;
    }

    const Json* fileValue(const SettingKey& key) const
    {
        // Null means the key is absent. A JSON null in the file is present, and fails the type
        // test of the caller.
        auto it = file_.find(std::string(key.file));
        return it == file_.end() ? nullptr : &*it;
    }

    const std::string* envValue(const SettingKey& key) const
    {
        auto it = env_.find(std::string(key.env));
        return it == env_.end() ? nullptr : &it->second;
    }

    // References only: the reader must not outlive the file, the environment or the settings it
    // was given.
    const Json& file_;
    const Environment& env_;
    Settings& settings_;
};

} // namespace

std::string settingsFilePath(const Environment& env)
{
    if (auto explicitPath = envValue(env, "KESTROVA_SETTINGS_FILE"); !explicitPath.empty())
        return explicitPath;
    return (std::filesystem::path(platform::settingsFolder(env)) / "settings.json").string();
}

Result<Settings> parseSettings(const std::string& fileText, const Environment& env)
{
    Json file = Json::object();
    if (!fileText.empty()) {
        file = Json::parse(fileText, nullptr, false, /*ignore_comments=*/true);
        if (!file.is_object())
            return failure("settings file is not a JSON object");
    }
    Settings settings;
    KeyReader reader(file, env, settings);
    for (const SettingKey& key : settingsTable())
        if (auto read = reader.read(key); !read)
            return read.error();
    return settings;
}

Result<Settings> loadSettings(const Environment& env)
{
    const std::string path = settingsFilePath(env);
    std::ifstream in(path);
    if (!in)
        return parseSettings({}, env);
    std::stringstream text;
    text << in.rdbuf();
    auto result = parseSettings(text.str(), env);
    if (!result)
        return failure(path + ": " + result.error().message);
    return result;
}

void forgetSecretVariables()
{
    for (const SettingKey& key : settingsTable())
        if (key.secret)
            platform::setProcessVariable(std::string(key.env), std::nullopt);
}

} // namespace kestrova
