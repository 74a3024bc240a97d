#include "platform/autostart.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kestrova::platform {

namespace {

namespace fs = std::filesystem;

fs::path autostartFolder(const Environment& env)
{
    if (const auto it = env.find("XDG_CONFIG_HOME"); it != env.end() && !it->second.empty())
        return fs::path(it->second) / "autostart";
    const auto home = env.find("HOME");
    return fs::path(home == env.end() ? std::string() : home->second) / ".config" / "autostart";
}

fs::path entryFile(const std::string& name, const Environment& env)
{
    return autostartFolder(env) / (name + ".desktop");
}

// The program as one argument of an Exec key: quoted when it holds a character the desktop would
// read as syntax, the quoting's own specials escaped, field codes doubled, and then the backslashes
// of the string value doubled again, as the Desktop Entry Specification orders.
std::string execArgument(const std::string& program)
{
    constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
    std::string argument = program;
    if (argument.find_first_of(reserved) != std::string::npos) {
        argument = "\"";
        for (const char c : program) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                argument += '\\';
            argument += c;
        }
        argument += '"';
    }
    std::string value;
    for (const char c : argument) {
        if (c == '%')
            value += "%%";
        else if (c == '\\')
            value += "\\\\";
        else
            value += c;
    }
    return value;
}

Error refusal(const char* doing, const fs::path& file, const std::error_code& error)
{
    return failure(std::string("cannot ") + doing + " " + file.string() + ": " + error.message());
}

} // namespace

bool autostartOn(const std::string& name, const Environment& env)
{
    std::ifstream in(entryFile(name, env));
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

Result<> setAutostart(const AutostartEntry& entry, bool on, const Environment& env)
{
    const fs::path file = entryFile(entry.name, env);
    std::error_code error;
    if (!on) {
        fs::remove(file, error);
        return error ? Result<>(refusal("remove", file, error)) : Result<>();
    }
    // A line break would end the key and start another of the program's choosing.
    for (const auto& text : {entry.title, entry.program}) {
        if (text.find_first_of("\r\n") != std::string::npos || text.empty())
            return failure("cannot write " + file.string() + ": the program's name or path is not one line");
    }
    fs::create_directories(file.parent_path(), error);
    if (error)
        return refusal("create", file.parent_path(), error);
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << entry.title << "\n"
         << "Exec=" << execArgument(entry.program) << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    // Written beside it and renamed over it, so the desktop never reads half an entry.
    const fs::path partial = file.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text.str();
        out.close();
        if (!out) {
            fs::remove(partial, error);
            return failure("cannot write " + file.string());
        }
    }
    fs::rename(partial, file, error);
    if (error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return refusal("write", file, error);
    }
    return {};
}

std::string runningProgramPath()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

} // namespace kestrova::platform
