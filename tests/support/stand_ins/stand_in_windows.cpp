// The docker and nvidia-smi stand-ins for the Windows suites, one program built under both names.
// It keeps the contract of the POSIX scripts beside it (docker, nvidia-smi): behaviour from files
// in the state folder %KESTROVA_STAND_IN_STATE%, every run appended to calls.log.

// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <shellapi.h>

#include "platform/wide_text_windows.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <io.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kestrova::platform::fromWide;

std::optional<std::string> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

// One write on a handle that may only append: Windows puts each such write whole at the end,
// where a stream's seek-then-write loses lines when several stand-ins record at once.
void record(const fs::path& state, const std::vector<std::string>& fields)
{
    const auto ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    std::string line = std::to_string(ms.count());
    for (const auto& field : fields)
        line += "\t" + field;
    line += "\n";
    HANDLE log = CreateFileW((state / "calls.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(log);
}

bool environmentHolds(const std::string& secret)
{
    const wchar_t* block = GetEnvironmentStringsW();
    bool found = false;
    for (const wchar_t* entry = block; *entry && !found; entry += wcslen(entry) + 1)
        found = fromWide(entry).find(secret) != std::string::npos;
    FreeEnvironmentStringsW(const_cast<wchar_t*>(block));
    return found;
}

int exitStatus(const fs::path& state, const std::string& program)
{
    const auto text = readFile(state / (program + ".exit"));
    return text ? std::stoi(firstLine(*text)) : 0;
}

void sleepSeconds(const std::string& text) { Sleep(static_cast<DWORD>(std::stod(firstLine(text)) * 1000)); }

// The GPU's use: compute programs (default none) and utilisation (default 0), each after
// gpu-use.sleep seconds when that file is there.
int gpuUse(const fs::path& state, const std::string& query)
{
    if (const auto seconds = readFile(state / "gpu-use.sleep"))
        sleepSeconds(*seconds);
    const bool utilisation = query == "--query-gpu=utilization.gpu";
    const auto text = readFile(state / (utilisation ? "gpu-utilization" : "gpu-apps"));
    const std::string output = text ? *text : utilisation ? "0\n" : "";
    std::fwrite(output.data(), 1, output.size(), stdout);
    return 0;
}

int nvidiaSmi(const fs::path& state, const std::vector<std::string>& arguments)
{
    if (readFile(state / "nvidia-smi.exit"))
        return exitStatus(state, "nvidia-smi");
    const std::string query = arguments.empty() ? "" : arguments.front();
    if (query == "--query-compute-apps=pid" || query == "--query-gpu=utilization.gpu")
        return gpuUse(state, query);
    const char* file = query == "--query-gpu=name" ? "gpu-name"
        : query == "--query-gpu=memory.total"      ? "gpu-memory"
        : query == "-q"                            ? "gpu-versions"
                                                   : nullptr;
    if (!file)
        return 2;
    const auto text = readFile(state / file);
    if (!text)
        return query == "--query-gpu=name" ? 1 : 6;
    std::fwrite(text->data(), 1, text->size(), stdout);
    return 0;
}

void downloadImage(const fs::path& state, const std::string& by)
{
    if (fs::exists(state / "image-present"))
        return;
    if (const auto seconds = readFile(state / "docker-pull.sleep"))
        sleepSeconds(*seconds);
    std::ofstream(state / "image-present") << by << "\n";
}

int docker(const fs::path& state, const std::vector<std::string>& arguments)
{
    const std::string command = arguments.empty() ? "" : arguments.front();
    const bool run = command == "run";
    const wchar_t* wideToken = _wgetenv(L"JUPYTER_TOKEN");
    const std::string token = wideToken ? fromWide(wideToken) : std::string();
    if (command == "image" && arguments.size() > 1 && arguments[1] == "inspect") {
        if (fs::exists(state / "image-present"))
            return 0;
        std::fputs("Error: No such image\n", stderr);
        return 1;
    }
    if (command == "ps") {
        if (readFile(state / "docker-ps.exit")) {
            if (const auto errors = readFile(state / "docker.stderr"))
                std::fwrite(errors->data(), 1, errors->size(), stderr);
            return exitStatus(state, "docker-ps");
        }
        if (const auto names = readFile(state / "docker-ps.names"))
            std::fwrite(names->data(), 1, names->size(), stdout);
        return 0;
    }
    if (command == "pull") {
        std::ofstream(state / "docker-pull.started");
        if (readFile(state / "docker-pull.exit"))
            return exitStatus(state, "docker-pull");
        downloadImage(state, "pull");
    }
    if (run) {
        std::ofstream(state / "docker-run.token", std::ios::binary) << token;
        downloadImage(state, "run");
        if (const auto seconds = readFile(state / "docker-run.sleep")) {
            std::ofstream(state / "docker-run.started");
            sleepSeconds(*seconds);
        }
        std::puts("0123456789abcdef");
    }
    if (command == "wait") {
        while (fs::exists(state / "container"))
            Sleep(100);
        std::puts("0");
    }
    if (const auto errors = readFile(state / "docker.stderr"))
        std::fwrite(errors->data(), 1, errors->size(), stderr);
    const int status = exitStatus(state, "docker");
    if (status == 0 && run)
        std::ofstream(state / "container", std::ios::binary) << token;
    if (status == 0 && (command == "stop" || command == "rm")) {
        std::error_code ignored;
        fs::remove(state / "container", ignored);
    }
    return status;
}

} // namespace

int main()
{
    // The files' bytes as they are, as cat gives them: a text-mode stream would add "\r".
    _setmode(_fileno(stdout), _O_BINARY);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(fromWide(wide[i]));
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::string program = fromWide(fs::path(self).stem().wstring());

    const DWORD length = GetEnvironmentVariableW(L"KESTROVA_STAND_IN_STATE", nullptr, 0);
    if (length == 0) {
        std::fputs("KESTROVA_STAND_IN_STATE is not set\n", stderr);
        return 1;
    }
    std::wstring stateText(length, L'\0');
    stateText.resize(GetEnvironmentVariableW(L"KESTROVA_STAND_IN_STATE", stateText.data(), length));
    const fs::path state(stateText);

    if (const auto secret = readFile(state / "secret"); secret && environmentHolds(firstLine(*secret)))
        record(state, {"secret in the environment"});
    std::vector<std::string> call{program};
    call.insert(call.end(), arguments.begin(), arguments.end());
    record(state, call);
    return program == "nvidia-smi" ? nvidiaSmi(state, arguments) : docker(state, arguments);
}
