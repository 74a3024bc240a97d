#pragma once
// The seam between the engine-independent shell (web_shell.cpp) and a window engine. Each
// engine lives in a folder of its own (shell/gtk/, …), implements Engine there and defines
// makeEngine(); the build links the one KESTROVA_SHELL_ENGINE names. Only that folder includes
// the engine's headers.

#include "shell/bridge.hpp"
#include "shell/web_shell.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova::shell {

// What an engine reports to the shell; every call on the UI thread.
class EngineEvents {
public:
    // Settles the page's promise; the shell calls it at most once, on the UI thread.
    using Answer = std::function<void(const BridgeResult&)>;

    // A bridge message {"op": <name>, "args": [...]} from the document at `source` (its URL) in
    // the view's top frame. Refused unless `source` is on the engine's pageOrigin().
    virtual void pageCall(std::string_view source, const nlohmann::json& message, Answer answer) = 0;
    // A window command from the document at `source`: "minimize", "toggleMaximize", "quit",
    // "drag" or "workspaceEnded". Ignored off the engine's pageOrigin(), and for anything else.
    virtual void windowCommand(std::string_view source, std::string_view command) = 0;
    // The window is being closed by anything but the page (window manager, automation session).
    virtual void closeRequested() = 0;
    // SIGINT, SIGTERM or the platform's equivalent arrived.
    virtual void interrupted() = 0;

protected:
    ~EngineEvents() = default;
};

// What the shell asks of an engine. UI thread only, except dispatch().
class Engine {
public:
    virtual ~Engine() = default;

    // The origin this engine serves the page on ("scheme://host"); for the built engine
    // enginePageOrigin (shell/page_origin.hpp).
    virtual std::string_view pageOrigin() const = 0;

    // Makes the window and its view, starts loading pageOrigin() + "/" and shows the window.
    // Fails, saying why, when no window can be made; then only the destructor follows.
    virtual Result<> open() = 0;
    virtual void runLoop() = 0; // returns once stopLoop() has been called inside it
    virtual void stopLoop() = 0; // called at most once, from inside runLoop()
    // Destroys every window and lets the display see them go. No event reaches the shell
    // afterwards.
    virtual void close() = 0;

    // Thread-safe. Runs `task` on the UI thread; tasks pending when the loop ends may never run.
    virtual void dispatch(std::function<void()> task) = 0;

    virtual void minimize() = 0;
    virtual void toggleMaximize() = 0;
    // Starts moving the window if the primary button is still held from the press that made
    // the page report "drag"; otherwise does nothing.
    virtual void beginDrag() = 0;
    // The workspace window and the windows opened from it show the description's
    // workspaceEndedText; without such windows nothing happens.
    virtual void endWorkspace() = 0;
    // The options' page settings and policy changed: the page is loaded again with them.
    virtual void reloadPage() = 0;
};

// Defined by the engine folder of this build. `options` and `events` outlive the engine.
std::unique_ptr<Engine> makeEngine(const ShellOptions& options, EngineEvents& events);

} // namespace kestrova::shell
