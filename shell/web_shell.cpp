// The engine-independent half of WebShell: the order of a run, bridge calls on threads of
// their own, window commands, the interrupt line and the bounded end. engine.hpp is the rest.

#include "shell/web_shell.hpp"

#include "shell/engine.hpp"
#include "shell/worker_set.hpp"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <utility>

namespace kestrova::shell {

class WebShell::Impl final : public EngineEvents {
public:
    explicit Impl(ShellOptions options) : options_(std::move(options)) { engine_ = makeEngine(options_, *this); }

    Result<> run();
    void post(std::function<void()> task);
    void minimize() { engine_->minimize(); }
    void toggleMaximize() { engine_->toggleMaximize(); }
    void quit();
    void reloadPage(nlohmann::json pageSettings, std::string contentSecurityPolicy)
    {
        options_.pageSettings = std::move(pageSettings);
        options_.contentSecurityPolicy = std::move(contentSecurityPolicy);
        engine_->reloadPage();
    }

private:
    void pageCall(std::string_view source, const nlohmann::json& message, Answer answer) override;
    void windowCommand(std::string_view source, std::string_view command) override;
    void closeRequested() override { quit(); }
    void interrupted() override;

    ShellOptions options_;
    std::unique_ptr<Engine> engine_;
    std::shared_ptr<std::atomic<bool>> accepting_ = std::make_shared<std::atomic<bool>>(true);
    bool looping_ = false;
    WorkerSet calls_; // last: joined before the engine their answers go through
};

Result<> WebShell::Impl::run()
{
    if (auto opened = engine_->open(); !opened)
        return opened;
    looping_ = true;
    engine_->runLoop();
    looping_ = false;

    *accepting_ = false;
    engine_->close();
    if (options_.shutdownHook)
        options_.shutdownHook();
    if (!calls_.joinWithin(options_.callGrace)) {
        // A call stuck in I/O cannot be joined; ending here is the only bounded way out.
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(0);
    }
    return {};
}

void WebShell::Impl::post(std::function<void()> task)
{
    engine_->dispatch([open = accepting_, task = std::move(task)] {
        if (*open)
            task();
    });
}

void WebShell::Impl::quit()
{
    if (looping_)
        engine_->stopLoop();
    looping_ = false;
}

void WebShell::Impl::pageCall(std::string_view source, const nlohmann::json& message, Answer answer)
{
    // Engines pass on only their own page's messages; this holds every engine to it.
    if (!onPageOrigin(engine_->pageOrigin(), source)) {
        answer(Error{ErrorKind::forbidden, "refused: not the page's own origin"});
        return;
    }
    auto prepared = options_.bridge.prepare(message);
    if (!prepared) {
        answer(prepared.error());
        return;
    }
    // The answer travels back to the UI thread: the engine's reply is never touched elsewhere.
    calls_.start([this, run = std::move(prepared).value(), answer = std::move(answer)]() mutable {
        auto result = run();
        post([answer = std::move(answer), result = std::move(result)] { answer(result); });
    });
}

void WebShell::Impl::windowCommand(std::string_view source, std::string_view command)
{
    if (!onPageOrigin(engine_->pageOrigin(), source))
        return;
    if (command == "minimize")
        minimize();
    else if (command == "toggleMaximize")
        toggleMaximize();
    else if (command == "quit")
        quit();
    else if (command == "drag")
        engine_->beginDrag();
    else if (command == "workspaceEnded")
        engine_->endWorkspace();
}

void WebShell::Impl::interrupted()
{
    std::cerr << "\nCtrl+C detected. Shutting down..." << std::endl;
    quit();
}

WebShell::WebShell(ShellOptions options) : impl_(std::make_unique<Impl>(std::move(options))) { }
WebShell::~WebShell() = default;
Result<> WebShell::run() { return impl_->run(); }
void WebShell::post(std::function<void()> task) { impl_->post(std::move(task)); }
void WebShell::minimize() { impl_->minimize(); }
void WebShell::toggleMaximize() { impl_->toggleMaximize(); }
void WebShell::quit() { impl_->quit(); }
void WebShell::reloadPage(nlohmann::json pageSettings, std::string contentSecurityPolicy)
{
    impl_->reloadPage(std::move(pageSettings), std::move(contentSecurityPolicy));
}

} // namespace kestrova::shell
