#pragma once
// The program window: one frameless top-level window showing the embedded page, with the
// bridge to native operations, window commands and drag regions. The behaviour below holds for
// every engine (web_shell.cpp); the engine itself is chosen at build time (engine.hpp), on
// Linux GTK 3 + WebKitGTK (shell/gtk/, the only folder that includes their headers).
//
// Page contract, on the page's own origin only (the engine's, shell/page_origin.hpp):
//   window.App.<operation>(...args)   → promise of the operation's JSON result; a rejected
//                                       promise for unknown operations or wrong argument types
//   window.KestrovaWindow.minimize() / .toggleMaximize() / .quit()
//   window.KestrovaWindow.workspaceEnded()  → the workspace window shows workspaceEndedText
//   window.open(url) from the page          → the workspace window: opened again for its origin
//                                             (or after workspaceEnded), it comes forward
//   window.KESTROVA_SETTINGS          → the frozen page settings
//   CSS custom property --kestrova-draggable: drag | no-drag (inherited; computed value counts)

#include "shell/acceleration.hpp"
#include "shell/bridge.hpp"
#include "shell/page_assets.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestrova::shell {

struct Colour {
    std::uint8_t red = 0, green = 0, blue = 0;
};

struct WindowDescription {
    std::string title;
    int width = 1024; // logical pixels
    int height = 768;
    bool resizable = true;
    bool frameless = true; // the page draws its own title bar and buttons
    Colour background;
    std::string dialogTitle; // of the page's alert, confirm and prompt boxes
    // The desktop's name for the program (its window class, which the menu entry names); empty:
    // whatever the engine makes of the executable's name.
    std::string programName;
    // Shown in the workspace window (and the windows opened from it) once the page says the
    // rental behind it has ended, in place of a notebook that no longer answers.
    std::string workspaceEndedText;
};

struct ShellOptions {
    WindowDescription window;
    PageFiles page; // served at the root of the engine's page origin
    nlohmann::json pageSettings; // becomes window.KESTROVA_SETTINGS; must hold no secret
    std::string contentSecurityPolicy; // header of every page file served; empty: none
    Bridge bridge; // window.App
    std::function<void()> shutdownHook; // runs after the window is gone, before run() returns
    std::string dataDir; // web storage of this instance; empty: the user's XDG folders
    Acceleration acceleration = Acceleration::automatic;
    bool automation = false; // accept a WebDriver session (tests only)
    std::chrono::milliseconds callGrace{10000}; // how long run() waits for bridge calls at the end
};

class WebShell {
public:
    explicit WebShell(ShellOptions options);
    ~WebShell();
    WebShell(const WebShell&) = delete;
    WebShell& operator=(const WebShell&) = delete;

    // Opens the window and runs until it is closed, the page quits, or SIGINT/SIGTERM arrives
    // (which prints an empty line and "Ctrl+C detected. Shutting down..." to stderr). Then it
    // destroys the window, runs the shut-down hook, joins the bridge calls and returns.
    // Fails at once, without running the hook, when no window could be made.
    // A bridge call still running `callGrace` after the hook cannot be joined; the process
    // then ends with status 0 without returning. Call once; the calling thread becomes the
    // UI thread.
    Result<> run();

    // Thread-safe. Runs `task` on the UI thread; tasks still pending when run() leaves its
    // loop never run.
    void post(std::function<void()> task);

    // Window commands; UI thread only, while run() runs.
    void minimize();
    void toggleMaximize();
    void quit();
    // Loads the page again with other page settings and policy (another marketplace). UI thread
    // only, while run() runs.
    void reloadPage(nlohmann::json pageSettings, std::string contentSecurityPolicy);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kestrova::shell
