#include "shell/gtk/popups.hpp"

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/signal.hpp"
#include "platform/url.hpp"

#include <string>

namespace kestrova::shell::gtk {
namespace {

gboolean refuseContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    // TRUE tells WebKit the signal is handled, so no menu appears.
    return TRUE;
}

// The origin of an address WebKit hands over, which may be null; empty for one without a host
// (about:blank, data:).
std::string originOfAddress(const char* address) { return address ? platform::originOf(address) : std::string(); }

std::string endedPage(const std::string& text)
{
    // The text goes into the HTML twice, as title and as body, so it is escaped once up front; an
    // ampersand or angle bracket then shows as written.
    GChars escaped(g_markup_escape_text(text.c_str(), -1));
    const std::string body = escaped.get();
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + body
        + "</title></head><body style=\"background:#050810;color:#e2e8f0;font:16px sans-serif;display:flex;"
          "align-items:center;justify-content:center;height:100vh;margin:0\"><p>"
        + body + "</p></body></html>";
}

} // namespace

Popups::Popups(const WindowDescription& description, WebKitSettings* settings)
    : description_(description),
      settings_(settings)
{
}

void Popups::watchMain(WebKitWebView* view)
{
    main_ = view;
    watch(view);
}

void Popups::watch(WebKitWebView* view)
{
    g_signal_connect(view, "context-menu", G_CALLBACK(refuseContextMenu), nullptr);
    connect<&Popups::onCreate>(view, "create", this);
}

void Popups::closeAll()
{
    std::map<GtkWidget*, Popup> windows;
    // Destroying a window runs onWindowDestroyed, which erases from windows_. Swapping the entries
    // into a local map first keeps that erase away from the map this loop walks.
    windows.swap(windows_);
    workspace_ = nullptr;
    for (const auto& [window, popup] : windows)
        gtk_widget_destroy(window);
}

void Popups::endWorkspace()
{
    const auto page = endedPage(description_.workspaceEndedText);
    for (auto& [window, popup] : windows_)
        if (popup.kind != Kind::other) {
            webkit_web_view_load_html(popup.view, page.c_str(), nullptr);
            popup.ended = true;
        }
}

// Searches windows_ alone: the main view and a view still in pending_ both count as other.
Popups::Kind Popups::kindOf(WebKitWebView* view) const
{
    for (const auto& [window, popup] : windows_)
        if (popup.view == view)
            return popup.kind;
    return Kind::other;
}

// The open workspace window comes forward for an address of its page's origin, keeping its page
// (the renter may be deep in a notebook); once its rental has ended, it shows the address instead.
// Anything else the page opens gets a window of its own.
bool Popups::reuseWorkspace(const char* address)
{
    if (!workspace_)
        return false;
    auto& popup = windows_.at(workspace_);
    const auto wanted = originOfAddress(address);
    if (popup.ended)
        webkit_web_view_load_uri(popup.view, address);
    else if (wanted.empty() || originOfAddress(webkit_web_view_get_uri(popup.view)) != wanted)
        return false;
    popup.ended = false;
    gtk_window_present(GTK_WINDOW(workspace_));
    return true;
}

GtkWidget* Popups::onCreate(WebKitWebView* parent, WebKitNavigationAction* action)
{
    const bool workspaceRoot = parent == main_;
    if (workspaceRoot
        && reuseWorkspace(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))))
        return nullptr;
    // A content manager of its own: nothing of the main view's scripts or handlers.
    GRef<WebKitUserContentManager> empty(webkit_user_content_manager_new());
    auto* popup = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", parent, "settings", settings_,
        "user-content-manager", empty.get(), nullptr));
    watch(popup);
    // What the workspace opens (a notebook in a window of its own) ends with it.
    pending_[popup] = workspaceRoot ? Kind::workspace
        : kindOf(parent) != Kind::other ? Kind::fromWorkspace
                                        : Kind::other;
    connect<&Popups::onReadyToShow>(popup, "ready-to-show", this);
    connect<&Popups::onTitleChanged>(popup, "notify::title", this);
    connect<&Popups::onClose>(popup, "close", this);
    return GTK_WIDGET(popup);
}

// A normal window of the desktop's placing, titled by its page once the page has a title.
void Popups::onReadyToShow(WebKitWebView* popup)
{
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), description_.width, description_.height);
    gtk_window_set_title(GTK_WINDOW(window), description_.title.c_str());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(popup));
    const auto made = pending_.find(popup);
    const auto kind = made == pending_.end() ? Kind::other : made->second;
    pending_.erase(popup);
    windows_[window] = {popup, kind, false};
    if (kind == Kind::workspace)
        workspace_ = window;
    connect<&Popups::onWindowDestroyed>(window, "destroy", this);
    onTitleChanged(popup, nullptr);
    gtk_widget_show_all(window);
}

void Popups::onTitleChanged(WebKitWebView* popup, GParamSpec*)
{
    // A view that is in no window yet is its own toplevel, which is not a GtkWindow.
    auto* window = gtk_widget_get_toplevel(GTK_WIDGET(popup));
    if (!GTK_IS_WINDOW(window))
        return;
    const char* title = webkit_web_view_get_title(popup);
    gtk_window_set_title(GTK_WINDOW(window), title && *title ? title : description_.title.c_str());
}

void Popups::onClose(WebKitWebView* popup)
{
    // A view closed before it was shown is still in pending_, and its pointer must not stay there
    // once the view is gone.
    pending_.erase(popup);
    if (auto* window = gtk_widget_get_toplevel(GTK_WIDGET(popup)); GTK_IS_WINDOW(window))
        gtk_widget_destroy(window);
    else
        gtk_widget_destroy(GTK_WIDGET(popup));
}

// Also runs for windows that closeAll destroys; windows_ and workspace_ are already cleared by
// then, so nothing is left to do.
void Popups::onWindowDestroyed(GtkWidget* window)
{
    windows_.erase(window);
    if (window == workspace_)
        workspace_ = nullptr;
}

} // namespace kestrova::shell::gtk
