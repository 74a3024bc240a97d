// The GTK 3 + WebKitGTK 4.1 engine: builds its parts in order, runs the GTK main loop and takes
// the parts down in the order that keeps page messages away from a shell that is ending.

#include "shell/acceleration.hpp"
#include "shell/engine.hpp"
#include "shell/gtk/automation.hpp"
#include "shell/gtk/covered_window.hpp"
#include "shell/gtk/gl_probe.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/interrupts.hpp"
#include "shell/gtk/main_view.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/page_channel.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/gtk/popups.hpp"
#include "shell/gtk/script_dialogs.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/page_origin.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <utility>

namespace kestrova::shell::gtk {
namespace {

gboolean runTask(gpointer task)
{
    (*static_cast<std::function<void()>*>(task))();
    return G_SOURCE_REMOVE;
}

void deleteTask(gpointer task) { delete static_cast<std::function<void()>*>(task); }

class GtkEngine final : public Engine {
public:
    GtkEngine(const ShellOptions& options, EngineEvents& events) : options_(options), events_(events) { }

    std::string_view pageOrigin() const override { return enginePageOrigin; }
    Result<> open() override;
    void runLoop() override { gtk_main(); }
    void stopLoop() override { gtk_main_quit(); }
    void close() override;
    void dispatch(std::function<void()> task) override
    {
        g_idle_add_full(G_PRIORITY_DEFAULT, runTask, new std::function<void()>(std::move(task)), deleteTask);
    }

    // The window exists from open() on; MainWindow itself ignores commands once destroyed.
    void minimize() override
    {
        if (window_)
            window_->minimize();
    }
    void toggleMaximize() override
    {
        if (window_)
            window_->toggleMaximize();
    }
    void beginDrag() override
    {
        if (window_)
            window_->beginDrag();
    }
    void endWorkspace() override
    {
        if (popups_)
            popups_->endWorkspace();
    }
    // The page scheme reads the policy from the options on each file it serves.
    void reloadPage() override
    {
        if (!channel_ || !view_)
            return;
        channel_->injectScripts(options_);
        view_->loadPage();
    }

private:
    const ShellOptions& options_;
    EngineEvents& events_;
    std::optional<MainWindow> window_;
    GRef<WebKitSettings> settings_;
    GRef<WebKitWebContext> context_;
    std::optional<Automation> automation_;
    std::optional<PageChannel> channel_;
    std::optional<Popups> popups_;
    std::optional<MainView> view_;
    std::optional<Interrupts> interrupts_;
};

Result<> GtkEngine::open()
{
    // GTK makes the window class ("kestrova", "Kestrova") from it; the menu entry's
    // StartupWMClass matches that, however the executable was started.
    if (!options_.window.programName.empty())
        g_set_prgname(options_.window.programName.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return Error{ErrorKind::unavailable, "cannot open the display"};
    preferDarkDialogs();
    window_.emplace(options_.window, events_);
    auto renderer = options_.acceleration != Acceleration::off ? probeGlRenderer() : std::nullopt;
    settings_ = makeViewSettings(useAcceleration(options_.acceleration, renderer));
    context_ = makeWebContext(options_.dataDir);
    registerPageScheme(context_.get(), options_);
    if (options_.automation)
        automation_.emplace(context_.get());
    channel_.emplace(options_, events_, paintsInSoftware(options_.acceleration, renderer),
        [this] { return view_ ? view_->documentUrl() : std::string(); });

    popups_.emplace(options_.window, settings_.get());
    view_.emplace(options_, context_.get(), settings_.get(), channel_->content(), events_);
    auto* view = view_->view();
    popups_->watchMain(view);
    window_->trackPresses(GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window_->window()), GTK_WIDGET(view));
    pauseViewWhileCovered(GTK_WIDGET(window_->window()), GTK_WIDGET(view));
    if (automation_)
        automation_->offer(view);

    interrupts_.emplace(events_);
    view_->loadPage();
    window_->show();
    return {};
}

void GtkEngine::close()
{
    interrupts_.reset();
    // Disconnect first: no page message may reach the shell while the views go away.
    channel_->disconnect();
    if (automation_)
        automation_->withdraw();
    popups_->closeAll();
    window_->destroy();
    // Let the X server see the windows go before the shut-down hook, which may take seconds.
    for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i)
        g_main_context_iteration(nullptr, FALSE);
    gdk_display_flush(gdk_display_get_default());
}

} // namespace
} // namespace kestrova::shell::gtk

namespace kestrova::shell {

std::unique_ptr<Engine> makeEngine(const ShellOptions& options, EngineEvents& events)
{
    return std::make_unique<gtk::GtkEngine>(options, events);
}

} // namespace kestrova::shell
