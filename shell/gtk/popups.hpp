#pragma once
// New windows the page opens (window.open, target="_blank"): plain top-level windows whose
// views get no page settings, no App and no relay, whatever they load. UI thread only.

#include "shell/web_shell.hpp"

#include <webkit2/webkit2.h>

#include <set>

namespace kestrova::shell::gtk {

class Popups {
public:
    // New windows take the size and title of `description` and share the views' `settings`;
    // both outlive this object.
    Popups(const WindowDescription& description, WebKitSettings* settings);
    Popups(const Popups&) = delete;
    Popups& operator=(const Popups&) = delete;

    // Every view of ours: no context menu, and what it opens becomes a popup window.
    void watch(WebKitWebView* view);
    void closeAll();

private:
    GtkWidget* onCreate(WebKitWebView* parent, WebKitNavigationAction* action);
    void onReadyToShow(WebKitWebView* popup);
    void onClose(WebKitWebView* popup);
    void onWindowDestroyed(GtkWidget* window);

    const WindowDescription& description_;
    WebKitSettings* settings_;
    std::set<GtkWidget*> windows_;
};

} // namespace kestrova::shell::gtk
