#pragma once
// The spare workspace of one hosting period: while the machine is listed and not rented, one
// notebook server is kept started and waiting, with a fresh token of its own, so that a rental
// takes it at once. Nobody reaches it before then: the relay serves a workspace only once a rental
// has one, and the server listens on loopback. A spare serves one rental and goes with it. A spare
// that cannot start, ends or never answers is replaced after a back-off, and never holds up a
// rental, which then starts its own workspace.

#include "agent/activity/activity.hpp"
#include "agent/workspace/workspace_runner.hpp"
#include "platform/backoff.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace kestrova {

struct SpareOptions {
    // The notebook server as this machine reaches it (a loopback http origin), asked whether the
    // spare answers; empty: a spare counts as waiting once it is launched.
    std::string notebookOrigin;
    std::chrono::milliseconds answerLimit{std::chrono::minutes(2)}; // a spare silent this long is replaced
};

class SpareWorkspace {
public:
    // Starts keeping a spare at once, on a thread that lives until close(): the spare's process,
    // and the rental's that takes it, may be bound to the thread that started them. The runner's
    // hosting period has begun; runner and activity outlive this.
    SpareWorkspace(WorkspaceRunner& runner, ActivitySink& activity, SpareOptions options);
    ~SpareWorkspace(); // close()
    SpareWorkspace(const SpareWorkspace&) = delete;
    SpareWorkspace& operator=(const SpareWorkspace&) = delete;

    // A rental has begun: stops keeping spares and hands over the waiting spare's token, from now
    // on the rental's. Empty when no spare runs, and then nothing of one is left. Waits only for a
    // launch already under way, never for a spare to answer; a stop request gives up the wait,
    // and the spare with it.
    std::optional<std::string> take(std::stop_token stop);
    // The rental has ended and its workspace is gone: keeps a spare again.
    void resume();
    // Hosting ends: stops keeping spares and removes one not taken, waiting for it to end.
    // Idempotent; take() and resume() do nothing afterwards.
    void close();

private:
    enum class Watched { interrupted, ended, silent };

    void run(std::stop_token end);
    void keep(std::stop_token end, std::stop_token keeping);
    Watched watch(const std::string& token, std::stop_token interrupted, platform::Backoff& backoff);

    WorkspaceRunner& runner_;
    ActivitySink& activity_;
    const SpareOptions options_;
    std::mutex mutex_; // guards what follows; never held across a runner call or a wait
    std::condition_variable_any changed_;
    bool wanted_ = true; // not rented
    bool parked_ = false; // the keeper is idle, touching nothing of the runner's
    bool closed_ = false; // the keeper has ended
    std::stop_source keeping_; // a take() cuts the keeper's waits short
    std::optional<std::string> spareToken_; // of the spare launched and not known to be gone
    std::once_flag joined_;
    std::jthread thread_; // last: starts once everything it uses exists
};

} // namespace kestrova
