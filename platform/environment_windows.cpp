#include "platform/environment.hpp"

#include "platform/wide_text_windows.hpp"

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace kestrova::platform {

Environment processEnvironment()
{
    Environment env;
    const std::unique_ptr<wchar_t, decltype(&FreeEnvironmentStringsW)> block(
        GetEnvironmentStringsW(), &FreeEnvironmentStringsW);
    for (const wchar_t* entry = block.get(); entry && *entry; entry += std::wstring_view(entry).size() + 1) {
        const std::wstring_view line(entry);
        // Entries such as "=C:=C:\work" (each drive's current folder) have no name.
        const auto equals = line.find(L'=', 1);
        if (equals != std::wstring_view::npos && line.front() != L'=')
            env.emplace(fromWide(line.substr(0, equals)), fromWide(line.substr(equals + 1)));
    }
    return env;
}

void setProcessVariable(const std::string& name, const std::optional<std::string>& value)
{
    // The C runtime keeps a copy of the environment beside the process's own; _wputenv_s changes
    // both, so getenv() and new children agree. It takes an empty value for "remove", so an
    // empty one is set in the process's own environment only.
    const auto wideName = toWide(name);
    _wputenv_s(wideName.c_str(), value ? toWide(*value).c_str() : L"");
    if (value && value->empty())
        SetEnvironmentVariableW(wideName.c_str(), L"");
}

} // namespace kestrova::platform
