// kestrova-host: hosting on a server without a screen. `link` ties it to the owner's account by a
// one-time code, `run` (the service's command) hosts until SIGTERM or SIGINT, `status` reports.
// Unknown arguments end it with status 2.

#include "host/commands.hpp"

#include <csignal>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace {

constexpr const char* usage = "usage: kestrova-host link --marketplace URL [--config FILE]\n"
                              "       kestrova-host run [--config FILE]\n"
                              "       kestrova-host status [--config FILE]\n";

// Before any other thread exists, so that every thread inherits the blocked signals and only the
// waiter below takes them.
sigset_t blockStopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::cout << usage;
        return args.empty() ? 2 : 0;
    }
    kestrova::host::CommandOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool valued = i + 1 < args.size();
        if (args[i] == "--config" && valued) {
            options.configFile = args[++i];
        } else if (args[i] == "--marketplace" && valued && args[0] == "link") {
            options.marketplace = args[++i];
        } else {
            std::cerr << "kestrova-host: unknown argument \"" << args[i] << "\"\n" << usage;
            return 2;
        }
    }
    const auto env = kestrova::platform::processEnvironment();
    if (args[0] == "status")
        return kestrova::host::statusCommand(options, env);
    if (args[0] != "link" && args[0] != "run") {
        std::cerr << "kestrova-host: unknown command \"" << args[0] << "\"\n" << usage;
        return 2;
    }

    const sigset_t signals = blockStopSignals();
    std::stop_source stop;
    std::jthread waiter([&signals, &stop](std::stop_token) {
        int taken = 0;
        sigwait(&signals, &taken);
        stop.request_stop();
    });
    const int status = args[0] == "link" ? kestrova::host::linkCommand(options, env, stop.get_token())
                                         : kestrova::host::runCommand(options, env, stop.get_token());
    if (!stop.stop_requested()) {
        // The waiter ends on a signal only: send it one of ours.
        pthread_kill(waiter.native_handle(), SIGTERM);
    }
    return status;
}
