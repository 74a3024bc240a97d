#include "agent/workspace/local_notebook.hpp"

#include "agent/workspace/notebook_static.hpp"

#include "platform/child_process.hpp"
#include "platform/environment.hpp"
#include "platform/random_bytes.hpp"
#include "platform/stop_wait.hpp"

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Time the server gets to shut its kernels down before its group is killed; a kernel left
// behind ends by itself once its parent is gone.
constexpr std::chrono::seconds stopGrace{10};
// How often a running server is looked at for its end.
constexpr std::chrono::seconds endCheckInterval{1};

constexpr std::string_view rentalFolderPrefix = "rental-";

struct Rental {
    fs::path folder;
    Result<platform::ChildProcess> server;
};

Result<fs::path> makeRentalFolder(const fs::path& parent)
{
    const auto noFolder = failure("no folder for the rental under " + parent.string());
    const auto name = platform::randomHex(8);
    if (!name)
        return noFolder;
    const fs::path folder = parent / (std::string(rentalFolderPrefix) + *name);
    std::error_code error;
    fs::create_directories(parent, error);
    if (error || !fs::create_directory(folder, error) || error)
        return noFolder;
    fs::permissions(folder, fs::perms::owner_all, error);
    fs::create_directory(folder / "notebooks", error);
    return folder;
}

// The rental's copy of the files served ahead of Debian's static folder; the folder goes with the rental.
Result<> writeNotebookStatic(const fs::path& folder)
{
    for (const auto& file : notebookStaticFiles()) {
        const fs::path target = folder / fs::path(file.path).relative_path();
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        if (error || !out.flush())
            return failure("could not write " + target.string());
    }
    return {};
}

platform::ChildLaunch serverLaunch(
    const LocalNotebookOptions& options, const fs::path& folder, const std::string& token)
{
    platform::Environment environment = platform::processEnvironment();
    environment["JUPYTER_TOKEN"] = token;
    // Jupyter's and IPython's own files (configuration, runtime files carrying the token, kernel
    // history) live in the rental's folder, not in the user's.
    environment["JUPYTER_CONFIG_DIR"] = (folder / "jupyter-config").string();
    environment["JUPYTER_DATA_DIR"] = (folder / "jupyter-data").string();
    environment["JUPYTER_RUNTIME_DIR"] = (folder / "jupyter-runtime").string();
    environment["IPYTHONDIR"] = (folder / "ipython").string();
    return {.program = options.program,
        .arguments = {"--no-browser", "--ip=127.0.0.1", "--port=" + options.port, "--port-retries=0",
            "--notebook-dir=" + (folder / "notebooks").string(),
            // Renters arrive through the relay with the public address as Host; the token is the gate.
            "--NotebookApp.allow_remote_access=True",
            // The renter's shell (pip, nvidia-smi); the server offers it only with terminado installed.
            "--NotebookApp.terminals_enabled=True",
            // Ahead of Debian's files: its xterm.js is a stub, so the terminal page stayed blank.
            "--NotebookApp.extra_static_paths=" + (folder / "notebook-static").string(),
            // Its Quit button would end the workspace for good while the rental still runs.
            "--NotebookApp.quit_button=False",
            // Without it the server refuses to run for root, as the program does on a fresh machine.
            "--allow-root"},
        .environment = std::move(environment),
        // The renter's terminals open where their notebooks are, not in the program's folder.
        .workingFolder = folder / "notebooks",
        .captureOutput = false};
}

class LocalNotebook final : public WorkspaceRunner {
public:
    explicit LocalNotebook(LocalNotebookOptions options) : options_(std::move(options)) { }

    ~LocalNotebook() override { end(take(), {}); }

    // A program that was killed left its rental's folder, with the renter's files, behind.
    void hostingStarted(ActivitySink& activity) override
    {
        std::optional<fs::path> current;
        {
            std::lock_guard lock(mutex_);
            if (current_)
                current = current_->folder;
        }
        std::error_code error;
        int removed = 0;
        for (fs::directory_iterator entry(options_.folder, error), last; !error && entry != last; entry.increment(error)) {
            const auto& path = entry->path();
            if (entry->is_directory(error) && path.filename().string().starts_with(rentalFolderPrefix)
                && path != current) {
                std::error_code ignored;
                removed += fs::remove_all(path, ignored) > 0;
            }
        }
        if (removed)
            activity.record(ActivityKind::workspace,
                "Removed " + std::to_string(removed) + " workspace folder" + (removed == 1 ? "" : "s")
                    + " an earlier run left behind");
    }

    Result<> start(const std::string& rentalToken, std::stop_token stop) override
    {
        if (stop.stop_requested())
            return Error{ErrorKind::stopped, "stopped"};
        auto folder = makeRentalFolder(options_.folder);
        if (!folder)
            return folder.error();
        if (auto written = writeNotebookStatic(*folder / "notebook-static"); !written) {
            std::error_code ignored;
            fs::remove_all(*folder, ignored);
            return written.error();
        }
        Rental rental{*folder, platform::ChildProcess::start(serverLaunch(options_, *folder, rentalToken))};
        Result<> started;
        if (!rental.server)
            started = failure(options_.program + " could not be started");
        std::optional<Rental> earlier;
        {
            std::lock_guard lock(mutex_);
            earlier = std::exchange(current_, std::move(rental));
        }
        end(std::move(earlier), stop);
        return started;
    }

    void stop(std::stop_token stop) override { end(take(), std::move(stop)); }

    bool waitUntilPrepared(std::stop_token stop) override { return !stop.stop_requested(); }

    // The server's handle belongs to whoever starts and stops it, so its end is looked at, not
    // waited for; a look is one system call.
    bool waitUntilEnded(std::stop_token stop) override
    {
        while (serverRunning())
            if (!platform::sleepFor(endCheckInterval, stop))
                return false;
        return true;
    }

private:
    bool serverRunning()
    {
        std::lock_guard lock(mutex_);
        return current_ && current_->server && current_->server->running();
    }

    std::optional<Rental> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(current_, std::nullopt);
    }

    static void end(std::optional<Rental> rental, std::stop_token stop)
    {
        if (!rental)
            return;
        if (rental->server) {
            std::stop_callback killOnStop(stop, [&rental] { rental->server->kill(); });
            rental->server->stop(stopGrace);
        }
        std::error_code ignored;
        fs::remove_all(rental->folder, ignored);
    }

    const LocalNotebookOptions options_;
    std::mutex mutex_; // guards current_; never held while a server starts or stops
    std::optional<Rental> current_;
};

} // namespace

std::unique_ptr<WorkspaceRunner> makeLocalNotebook(LocalNotebookOptions options)
{
    return std::make_unique<LocalNotebook>(std::move(options));
}

} // namespace kestrova
