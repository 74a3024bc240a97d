/*
 * Builds the Settings from three layers: the defaults in the struct, then the JSON file, then the
 * environment. loadSettings finds and reads the file, and parseSettings walks the settings table,
 * giving each row to KeyReader, which picks the reading by the type of the row's member. The first
 * problem ends the walk and no settings are returned, so a caller does not see a half-filled
 * result. forgetSecretVariables walks the same table and must run after loading, as it removes
 * variables that loading reads.
 */
#include "app/settings.hpp"

#include "app/settings_table.hpp"
#include "platform/user_folders.hpp"

#include <filesystem>
#include <fstream>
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

// A text setting as read: its value when the file or the environment holds it, or the problem.
struct Text {
    // Empty without a problem means neither source holds the key, so the default stays. An empty
    // string is a value and replaces the default.
    std::optional<std::string> value;
    std::string problem;
};

// Fills the member of each key from the file, then from the environment, which overrides it.
// Each read returns the problem, empty when there is none.
class KeyReader {
public:
    KeyReader(const Json& file, const Environment& env, Settings& settings)
        : file_(file),
          env_(env),
          settings_(settings)
    {
    }

    std::string read(const SettingKey& key)
    {
        // The variant's current alternative selects the overload of into, so a new kind of member
        // needs an overload of its own or this does not compile.
        return std::visit([&](auto member) { return into(key, member); }, key.member);
    }

private:
    std::string into(const SettingKey& key, std::string Settings::*member)
    {
        auto [value, problem] = text(key);
        if (!problem.empty())
            return problem;
        if (value)
            settings_.*member = std::move(*value);
        // The check sees the value the member ends up with, so a default is checked too when
        // neither source sets the key.
        if (!key.check)
            return {};
        if (problem = key.check(settings_.*member); !problem.empty())
            problem += " (" + std::string(key.file) + " or " + std::string(key.env) + ")";
        return problem;
    }

    std::string into(const SettingKey& key, Json Settings::*member)
    {
        // The file's value must have the right type even when the variable overrides it; otherwise
        // the read stops here.
        if (const Json* inFile = fileValue(key)) {
            if (!inFile->is_object())
                return "setting \"" + std::string(key.file) + "\" must be an object";
            settings_.*member = *inFile;
        }
        if (const std::string* inEnv = envValue(key)) {
            // Parsing without exceptions gives a discarded value for bad text, which is not an
            // object. A variable set to "" is therefore refused rather than taken as an empty
            // object.
            Json parsed = Json::parse(*inEnv, nullptr, false);
            if (!parsed.is_object())
                return std::string(key.env) + " must hold a JSON object";
            settings_.*member = std::move(parsed);
        }
        return {};
    }

    std::string into(const SettingKey& key, bool Settings::*member)
    {
        if (const Json* inFile = fileValue(key)) {
            if (!inFile->is_boolean())
                return "setting \"" + std::string(key.file) + "\" must be true or false";
            settings_.*member = inFile->get<bool>();
        }
        if (const std::string* inEnv = envValue(key)) {
            if (*inEnv != "1" && *inEnv != "0")
                return std::string(key.env) + " must be 1 or 0";
            settings_.*member = *inEnv == "1";
        }
        return {};
    }

    template<class E> std::string into(const SettingKey& key, Choice<E> choice)
    {
        auto [value, problem] = text(key);
        // Covers two cases: a key held by neither source returns an empty problem and keeps the
        // default, and a value of the wrong type returns its problem.
        if (!value)
            return problem;
        for (const auto& [name, option] : choice.names)
            if (name == *value) {
                settings_.*choice.member = option;
                return {};
            }
        return "setting \"" + std::string(key.file) + "\" must be " + listNames(choice.names) + ", not \"" + *value
            + "\"";
    }

    Text text(const SettingKey& key) const
    {
        Text text;
        if (const Json* inFile = fileValue(key)) {
            if (!inFile->is_string())
                return {std::nullopt, "setting \"" + std::string(key.file) + "\" must be a text"};
            text.value = inFile->get<std::string>();
        }
        if (const std::string* inEnv = envValue(key))
            text.value = *inEnv;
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

SettingsResult parseSettings(const std::string& fileText, const Environment& env)
{
    Json file = Json::object();
    // Empty text stands for no file and leaves an empty object, so the defaults and the
    // environment decide everything.
    if (!fileText.empty()) {
        file = Json::parse(fileText, nullptr, false, /*ignore_comments=*/true);
        if (!file.is_object())
            return {std::nullopt, "settings file is not a JSON object"};
    }
    Settings settings;
    KeyReader reader(file, env, settings);
    for (const SettingKey& key : settingsTable())
        if (auto problem = reader.read(key); !problem.empty())
            return {std::nullopt, std::move(problem)};
    return {std::move(settings), {}};
}

SettingsResult loadSettings(const Environment& env)
{
    const std::string path = settingsFilePath(env);
    std::ifstream in(path);
    // A file that cannot be opened is treated as no file.
    if (!in)
        return parseSettings({}, env);
    std::stringstream text;
    text << in.rdbuf();
    SettingsResult result = parseSettings(text.str(), env);
    // Puts the path before the problem, so the user can tell which settings file was in use.
    if (!result.settings)
        result.error = path + ": " + result.error;
    return result;
}

void forgetSecretVariables()
{
    for (const SettingKey& key : settingsTable())
        if (key.secret)
            platform::setProcessVariable(std::string(key.env), std::nullopt);
}

} // namespace kestrova
