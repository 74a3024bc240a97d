#pragma once
// The running program: the window, and the host agent once the marketplace is known. Without a
// marketplace, or when the start failed, the window says why and asks for the address; once the
// marketplace answers, the agent starts and the page loads for it, in the same window.

#include "agent/app.hpp"
#include "app/startup.hpp"
#include "shell/web_shell.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace kestrova {

class Program {
public:
    // `env` is the process's environment as it was at start; its secret variables are not kept.
    Program(Startup startup, const Environment& env, DescriptionFetch fetch);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Result<> run(); // until the window goes away; see WebShell::run

private:
    // The page's first-run and start-up screens: checks the typed address with the marketplace,
    // writes it to the settings file, starts the agent and loads the page. Bridge thread.
    // With the agent running already (the settings view), the address is saved for the next start.
    nlohmann::json connect(const std::string& typed);
    void startAgent(const Settings& settings);
    // The settings view: the program's own switches as the file has them, each written back alone.
    nlohmann::json programSettings();
    std::string setSwitch(const std::string& key, bool on);
    std::string setHardwareAcceleration(const std::string& choice);

    Environment env_;
    DescriptionFetch fetch_;
    std::string settingsFile_;
    std::mutex mutex_; // the settings view's operations and connect() against each other
    Settings settings_;
    std::unique_ptr<App> app_;
    std::atomic<App*> agent_{nullptr};
    std::unique_ptr<shell::WebShell> shell_;
};

// What the page's start-up screen shows: set when the start failed or has no marketplace, or
// (only a notice) when it works from the marketplace's earlier word.
nlohmann::json startupScreen(const Startup& startup);

} // namespace kestrova
