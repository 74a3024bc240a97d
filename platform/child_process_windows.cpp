#include "platform/child_process.hpp"

#include "platform/output_lines.hpp"
#include "platform/random_bytes.hpp"
#include "platform/wide_text_windows.hpp"
#include "platform/windows_command_line.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <utility>

namespace kestrova::platform {

namespace {

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) { }
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset(HANDLE handle = nullptr)
    {
        if (handle_)
            CloseHandle(handle_);
        handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }

private:
    HANDLE handle_;
};

// The attribute list that names the only handles the child may inherit.
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles))
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = attributes();
        ready_ = InitializeProcThreadAttributeList(list, 1, 0, &size)
            && UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                handles_.size() * sizeof(HANDLE), nullptr, nullptr);
    }
    ~InheritedHandles()
    {
        if (!storage_.empty())
            DeleteProcThreadAttributeList(attributes());
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    bool ready() const { return ready_; }
    LPPROC_THREAD_ATTRIBUTE_LIST attributes()
    {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    bool ready_ = false;
};

SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

// A pipe for the child's standard output. The read end is a named pipe opened for overlapped
// reads, since an anonymous pipe cannot be read with a time limit.
bool makeOutputPipe(Handle& readEnd, Handle& writeEnd)
{
    static std::atomic<unsigned> serial{0};
    const auto name
        = L"\\\\.\\pipe\\kestrova-child-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(serial++);
    readEnd.reset(
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr));
    if (!readEnd)
        return false;
    writeEnd.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
    return static_cast<bool>(writeEnd);
}

// A file in the temporary folder that goes when its last handle does, inheritable for the child's
// standard error. Named at random rather than by GetTempFileName, whose tick-based names can
// meet a file of an earlier child still waiting to be deleted, and then fail to open.
HANDLE errorsFile()
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    const auto name = randomHex(16);
    if (length == 0 || !name)
        return nullptr;
    const auto path = std::wstring(folder, length) + L"kestrova-errors-" + toWide(*name) + L".tmp";
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inheritable, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// The program's path: a name without a folder is looked up on PATH only (not in the current or
// the system folder, as CreateProcess would), with ".exe" added when it has no extension.
std::optional<std::filesystem::path> findProgram(const std::string& program)
{
    namespace fs = std::filesystem;
    const fs::path given(toWide(program));
    const auto candidates = [](const fs::path& path) {
        std::vector<fs::path> paths{path};
        if (!path.has_extension())
            paths.push_back(fs::path(path).concat(L".exe"));
        return paths;
    };
    const auto firstFile = [](const std::vector<fs::path>& paths) -> std::optional<fs::path> {
        for (const auto& path : paths) {
            std::error_code error;
            if (fs::is_regular_file(path, error))
                return path;
        }
        return std::nullopt;
    };
    if (given.has_parent_path())
        return firstFile(candidates(given));
    const DWORD length = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(length, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), length));
    for (size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find(L';', start), path.size());
        if (end > start)
            if (auto found = firstFile(candidates(fs::path(path.substr(start, end - start)) / given)))
                return found;
        start = end + 1;
    }
    return std::nullopt;
}

// "NAME=value" entries, each ended by a null character, the block by one more.
std::wstring environmentBlock(const Environment& environment)
{
    std::wstring block;
    for (const auto& [name, value] : environment)
        block += toWide(name) + L'=' + toWide(value) + L'\0';
    block += L'\0';
    return block;
}

} // namespace

// The child runs in a job object of its own: ending the job ends the child and everything it
// started, and closing it (when the handle goes) ends whatever is left.
struct ChildProcess::State {
    Handle process;
    Handle job;
    Handle output;
    Handle errors; // the child's standard error when captured
    Handle readDone{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OutputLines lines{[this](char* into, std::size_t room, std::chrono::milliseconds limit) {
        return readOutput(into, room, limit);
    }};
    std::atomic<bool> killed{false};
    ExitStatus status;
    bool ended = false;

    ~State() { stop(defaultStopGrace); }

    bool finished(DWORD waitMs)
    {
        if (!ended && WaitForSingleObject(process.get(), waitMs) == WAIT_OBJECT_0) {
            ended = true;
            DWORD code = 0;
            if (!killed && GetExitCodeProcess(process.get(), &code))
                status = static_cast<int>(code);
        }
        return ended;
    }

    void kill()
    {
        killed = true;
        TerminateJobObject(job.get(), 1);
    }

    // A console program that does not share our console cannot be asked to end: the job ends at once.
    ExitStatus stop(std::chrono::milliseconds)
    {
        if (!finished(0)) {
            kill();
            finished(INFINITE);
        }
        return status;
    }

    OutputChunk readOutput(char* into, std::size_t room, std::chrono::milliseconds limit)
    {
        if (!output)
            return {.ended = true};
        bool outputEnded = false;
        const DWORD waitMs = limit == waitForever
            ? INFINITE
            : static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(limit.count(), INFINITE - 1));
        const DWORD got = read(into, static_cast<DWORD>(room), waitMs, outputEnded);
        return {.size = got, .ended = outputEnded};
    }

    // One read of up to `size` bytes, giving up after `waitMs`; 0 at the end of the output or on
    // giving up, with `ended` telling which.
    DWORD read(char* buffer, DWORD size, DWORD waitMs, bool& outputEnded)
    {
        OVERLAPPED overlapped{};
        overlapped.hEvent = readDone.get();
        ResetEvent(readDone.get());
        DWORD got = 0;
        if (!ReadFile(output.get(), buffer, size, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
            outputEnded = true;
            return 0;
        }
        if (WaitForSingleObject(readDone.get(), waitMs) != WAIT_OBJECT_0)
            CancelIoEx(output.get(), &overlapped);
        // Waits for the read or its cancellation; a read that finished meanwhile still counts.
        if (!GetOverlappedResult(output.get(), &overlapped, &got, TRUE))
            outputEnded = GetLastError() != ERROR_OPERATION_ABORTED;
        return got;
    }
};

Result<ChildProcess> ChildProcess::start(const ChildLaunch& launch)
{
    const auto program = findProgram(launch.program);
    if (!program)
        return failure(notStartedReason);

    Handle nullDevice(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        &inheritable, OPEN_EXISTING, 0, nullptr));
    Handle readEnd;
    Handle writeEnd;
    if (!nullDevice || (launch.captureOutput && !makeOutputPipe(readEnd, writeEnd)))
        return failure(notStartedReason);
    // Our standard error may not be inheritable (or may not exist, in a windowed program).
    Handle ourErrors;
    if (launch.captureErrors) {
        ourErrors.reset(errorsFile());
        if (!ourErrors)
            return failure(notStartedReason);
    } else if (launch.showErrors) {
        HANDLE current = GetStdHandle(STD_ERROR_HANDLE);
        HANDLE copy = nullptr;
        if (current && current != INVALID_HANDLE_VALUE
            && DuplicateHandle(
                GetCurrentProcess(), current, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
            ourErrors.reset(copy);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullDevice.get();
    startup.StartupInfo.hStdOutput = writeEnd ? writeEnd.get() : nullDevice.get();
    startup.StartupInfo.hStdError = ourErrors ? ourErrors.get() : nullDevice.get();
    std::vector<HANDLE> handles{nullDevice.get()};
    for (HANDLE h : {writeEnd.get(), ourErrors.get()})
        if (h)
            handles.push_back(h);
    InheritedHandles inherited(handles);
    if (!inherited.ready())
        return failure(notStartedReason);
    startup.lpAttributeList = inherited.attributes();

    Handle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return failure(notStartedReason);

    auto commandLine = toWide(windowsCommandLine(launch.program, launch.arguments));
    std::wstring environment;
    if (launch.environment)
        environment = environmentBlock(*launch.environment);
    PROCESS_INFORMATION created{};
    // Suspended until it is in the job, so nothing it starts can escape the job.
    if (!CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
            CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
            launch.environment ? environment.data() : nullptr,
            launch.workingFolder.empty() ? nullptr : launch.workingFolder.c_str(), &startup.StartupInfo, &created))
        return failure(notStartedReason);
    Handle thread(created.hThread);
    auto state = std::make_unique<State>();
    state->process.reset(created.hProcess);
    state->job.reset(job.release());
    if (!AssignProcessToJobObject(state->job.get(), state->process.get())) {
        TerminateProcess(state->process.get(), 1);
        return failure(notStartedReason);
    }
    ResumeThread(thread.get());
    state->output.reset(readEnd.release());
    if (launch.captureErrors)
        state->errors.reset(ourErrors.release());
    return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) { }
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

std::string ChildProcess::readAll() { return state_->lines.rest(); }

std::string ChildProcess::readLine(std::chrono::milliseconds limit) { return state_->lines.line(limit); }

std::string ChildProcess::firstErrorLine()
{
    if (!state_->errors)
        return {};
    std::string head(errorLineLimit, '\0');
    OVERLAPPED fromStart{}; // a synchronous read at offset 0, whatever the child's file position
    DWORD got = 0;
    if (!ReadFile(state_->errors.get(), head.data(), static_cast<DWORD>(head.size()), &got, &fromStart))
        got = 0;
    head.resize(got);
    return firstLineOf(head);
}

bool ChildProcess::running() { return !state_->finished(0); }

ExitStatus ChildProcess::wait()
{
    state_->finished(INFINITE);
    return state_->status;
}

ExitStatus ChildProcess::stop(std::chrono::milliseconds grace) { return state_->stop(grace); }

void ChildProcess::kill() { state_->kill(); }

} // namespace kestrova::platform
