// A child program for the Windows suites of ChildProcess. It runs its arguments as steps, in order:
//   out:TEXT   writes TEXT to standard output      err:TEXT  writes TEXT to standard error
//   line:TEXT  writes TEXT and a newline            exit:N    ends with status N
//   sleep:MS   sleeps                               pid       writes its process id and a newline
//   args       writes the remaining arguments as a JSON array and ends
//   env        writes its environment, one NAME=value a line
//   stdin      copies standard input to standard output
//   streams:A,B,C  ends with status 0 when standard input, output and error are of these kinds
//              (char: NUL or a console; pipe; disk; none), else 1
//   handle:N   writes the path of the file behind handle value N, or an empty line
//   touch:PATH creates the file PATH
//   spawn      starts itself with the remaining steps (inheriting its standard handles), and ends
// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <shellapi.h>

#include "platform/wide_text_windows.hpp"
#include "tests/platform/standard_handle_kind_windows.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace {

using kestrova::platform::fromWide;
using kestrova::platform::toWide;
using kestrova::test::standardHandleKind;

void spawn(const wchar_t* commandTail)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = std::wstring(L"\"") + self + L"\" " + commandTail;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &created))
        std::exit(90);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
}

} // namespace

int main()
{
    // Bytes as written: a text-mode stream would turn "\n" into "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    int count = 0;
    wchar_t** wideArguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(fromWide(wideArguments[i]));
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& step = arguments[i];
        const auto colon = step.find(':');
        const std::string name = step.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (name == "out")
            std::fputs(value.c_str(), stdout);
        else if (name == "err")
            std::fputs(value.c_str(), stderr);
        else if (name == "line")
            std::printf("%s\n", value.c_str());
        else if (name == "exit")
            std::exit(std::atoi(value.c_str()));
        else if (name == "sleep")
            Sleep(static_cast<DWORD>(std::atoi(value.c_str())));
        else if (name == "pid")
            std::printf("%lu\n", GetCurrentProcessId());
        else if (name == "args") {
            std::puts(
                nlohmann::json(std::vector<std::string>(arguments.begin() + i + 1, arguments.end())).dump().c_str());
            return 0;
        } else if (name == "env") {
            for (const wchar_t* entry = GetEnvironmentStringsW(); *entry; entry += wcslen(entry) + 1)
                std::printf("%s\n", fromWide(entry).c_str());
        } else if (name == "stdin") {
            char buffer[4096];
            DWORD n = 0;
            while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0)
                std::fwrite(buffer, 1, n, stdout);
        } else if (name == "streams") {
            const std::string kinds = std::string(standardHandleKind(STD_INPUT_HANDLE)) + ","
                + standardHandleKind(STD_OUTPUT_HANDLE) + "," + standardHandleKind(STD_ERROR_HANDLE);
            return kinds == value ? 0 : 1;
        } else if (name == "touch")
            CloseHandle(CreateFileW(toWide(value).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        else if (name == "handle") {
            // The path of the file behind handle value N, empty when N is no file here.
            wchar_t path[MAX_PATH] = L"";
            const auto number = std::strtoull(value.c_str(), nullptr, 0);
            GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(number), path, MAX_PATH, 0);
            std::printf("%s\n", fromWide(path).c_str());
        } else if (name == "spawn") {
            std::fflush(stdout);
            // The rest of this program's own command line, as it was given.
            std::wstring tail;
            for (int k = static_cast<int>(i) + 2; k < count; ++k)
                tail += std::wstring(L"\"") + wideArguments[k] + L"\" ";
            spawn(tail.c_str());
            return 0;
        } else
            return 99;
        std::fflush(stdout);
    }
    return 0;
}
