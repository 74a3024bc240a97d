#include "agent/tunnel/ngrok_agent_process.hpp"

#include "agent/tunnel/tunnel.hpp"
#include "platform/stop_wait.hpp"

#include <nlohmann/json.hpp>

namespace kestrova {

namespace {

constexpr std::chrono::milliseconds readSlice{200}; // how soon the reader sees a stop request
constexpr std::size_t longestLogLine = 64 * 1024;

// The address of "starting web service", or empty for any other log entry.
std::string webServiceAddress(const nlohmann::json& entry)
{
    if (!entry.is_object() || entry.value("obj", "") != "web" || entry.value("msg", "") != "starting web service")
        return {};
    const auto address = entry.find("addr");
    return address != entry.end() && address->is_string() ? address->get<std::string>() : std::string();
}

} // namespace

Result<std::unique_ptr<NgrokAgentProcess>> NgrokAgentProcess::start(
    platform::ChildLaunch launch, const std::string& webAddress, std::chrono::milliseconds limit, std::stop_token stop)
{
    const auto program = launch.program;
    launch.captureOutput = true;
    std::unique_ptr<NgrokAgentProcess> agent(new NgrokAgentProcess);
    // The child is started on the reading thread: a child ends with the thread that started it.
    agent->thread_ = std::jthread([self = agent.get(), launch = std::move(launch)](
                                      std::stop_token ownStop) mutable { self->run(std::move(launch), ownStop); });
    std::optional<std::string> servedOn;
    {
        std::unique_lock lock(agent->mutex_);
        agent->changed_.wait_until(
            lock, stop, std::chrono::steady_clock::now() + limit, [&agent] { return agent->servedOn_.has_value(); });
        servedOn = agent->servedOn_;
    }
    if (servedOn == webAddress)
        return agent;
    if (stop.stop_requested())
        return tunnelStopped();
    if (!servedOn)
        return failure(program + " did not report its API within "
            + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
    if (servedOn->empty())
        return failure(program + " could not start or ended before serving its API");
    return failure(program + " serves its API on " + *servedOn + ", not on " + webAddress);
}

NgrokAgentProcess::~NgrokAgentProcess() = default;

void NgrokAgentProcess::report(std::string webAddress)
{
    {
        std::lock_guard lock(mutex_);
        if (servedOn_)
            return;
        servedOn_ = std::move(webAddress);
    }
    changed_.notify_all();
}

void NgrokAgentProcess::run(platform::ChildLaunch launch, std::stop_token stop)
{
    auto child = platform::ChildProcess::start(launch);
    if (!child) {
        report({});
        return;
    }
    // A line may arrive in pieces across read slices: pieces gather until they parse.
    std::string pending;
    while (!stop.stop_requested()) {
        const auto piece = child->readLine(readSlice);
        if (piece.empty()) {
            if (!child->running())
                break;
            // Nothing came, or the output ended before the child did: no busy loop either way.
            platform::sleepFor(std::chrono::milliseconds(50), stop);
            continue;
        }
        pending += piece;
        auto entry = nlohmann::json::parse(pending, nullptr, false);
        if (entry.is_discarded() && pending.size() > piece.size())
            entry = nlohmann::json::parse(piece, nullptr, false); // a whole line after text that never parsed
        if (entry.is_discarded()) {
            if (pending.size() > longestLogLine)
                pending.clear();
            continue;
        }
        pending.clear();
        if (auto address = webServiceAddress(entry); !address.empty())
            report(std::move(address));
    }
    report({});
    child->stop();
}

} // namespace kestrova
