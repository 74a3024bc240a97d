#pragma once
// The view that shows the page: the engine settings every view of ours shares, the page's
// content manager, the rule that only the page's own origin is shown in it, and the crash box.
// UI thread only.

#include "shell/engine.hpp"
#include "shell/gtk/glib_ptr.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace kestrova::shell::gtk {

// No developer extras, window.open allowed, no swipe navigation; GPU compositing as decided.
GRef<WebKitSettings> makeViewSettings(bool accelerated);

class MainView {
public:
    // The view is floating until a container takes it.
    MainView(const ShellOptions& options, WebKitWebContext* context, WebKitSettings* settings,
        WebKitUserContentManager* content, EngineEvents& events);
    MainView(const MainView&) = delete;
    MainView& operator=(const MainView&) = delete;

    WebKitWebView* view() const { return view_; }
    // The address of the document the view shows (its top frame); empty before the first load.
    std::string documentUrl() const;
    void loadPage();

private:
    gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void onClose(WebKitWebView* view);
    void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason);

    EngineEvents& events_;
    WebKitWebView* view_;
};

} // namespace kestrova::shell::gtk
