#pragma once
// New windows the page opens (window.open, target="_blank"): plain top-level windows whose
// views get no page settings, no App and no relay, whatever they load. The one the main view
// opens under the name "kestrova-workspace" is the workspace window: opened again, it comes
// forward instead of stacking another. UI thread only.

#include "shell/web_shell.hpp"

#include <webkit2/webkit2.h>

#include <map>

namespace kestrova::shell::gtk {

class Popups {
public:
    // New windows take the size of `description` and, until their page has one, its title; they
    // share the views' `settings`. Both outlive this object.
    Popups(const WindowDescription& description, WebKitSettings* settings);
    Popups(const Popups&) = delete;
    Popups& operator=(const Popups&) = delete;

    // The main view: what it opens becomes a popup window, the workspace window among them.
    void watchMain(WebKitWebView* view);
    void closeAll();
    // The workspace window and every window opened from it show the description's
    // workspaceEndedText in place of their pages.
    void endWorkspace();

private:
    enum class Kind { other, workspace, fromWorkspace };
    struct Popup {
        WebKitWebView* view;
        Kind kind;
    };

    // Every view of ours: no context menu, and what it opens becomes a popup window.
    void watch(WebKitWebView* view);
    GtkWidget* onCreate(WebKitWebView* parent, WebKitNavigationAction* action);
    void onReadyToShow(WebKitWebView* popup);
    void onTitleChanged(WebKitWebView* popup, GParamSpec*);
    void onClose(WebKitWebView* popup);
    void onWindowDestroyed(GtkWidget* window);
    bool reuseWorkspace(const char* address);
    Kind kindOf(WebKitWebView* view) const;

    const WindowDescription& description_;
    WebKitSettings* settings_;
    WebKitWebView* main_ = nullptr;
    std::map<WebKitWebView*, Kind> pending_; // made, not shown yet
    std::map<GtkWidget*, Popup> windows_;
    GtkWidget* workspace_ = nullptr; // while it is open
};

} // namespace kestrova::shell::gtk
