#include "platform/autostart.hpp"

#include "platform/wide_text_windows.hpp"

#include <windows.h>

#include <system_error>
#include <vector>

namespace kestrova::platform {

namespace {

constexpr const wchar_t* runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

Error refusal(const char* doing, const std::string& name, LSTATUS status)
{
    return failure(std::string("cannot ") + doing + " the sign-in entry " + name + ": "
        + std::system_category().message(static_cast<int>(status)));
}

} // namespace

bool autostartOn(const std::string& name, const Environment&)
{
    DWORD size = 0;
    return RegGetValueW(HKEY_CURRENT_USER, runKey, toWide(name).c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size)
        == ERROR_SUCCESS;
}

Result<> setAutostart(const AutostartEntry& entry, bool on, const Environment&)
{
    const std::wstring name = toWide(entry.name);
    if (!on) {
        const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, runKey, name.c_str());
        if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND)
            return {};
        return refusal("remove", entry.name, status);
    }
    if (entry.program.empty() || entry.program.find('"') != std::string::npos)
        return failure("cannot write the sign-in entry " + entry.name + ": the program's path is not one file");
    // Quoted, so a path with spaces is not read as a program and its arguments.
    const std::wstring command = L"\"" + toWide(entry.program) + L"\"";
    const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, runKey, name.c_str(), REG_SZ, command.c_str(),
        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    return status == ERROR_SUCCESS ? Result<>() : Result<>(refusal("write", entry.name, status));
}

std::string runningProgramPath()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size())
            return fromWide(std::wstring_view(path.data(), length));
        path.resize(path.size() * 2);
    }
}

} // namespace kestrova::platform
