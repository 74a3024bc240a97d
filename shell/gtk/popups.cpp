#include "shell/gtk/popups.hpp"

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/signal.hpp"

namespace kestrova::shell::gtk {
namespace {

gboolean refuseContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE;
}

} // namespace

Popups::Popups(const WindowDescription& description, WebKitSettings* settings)
    : description_(description),
      settings_(settings)
{
}

void Popups::watch(WebKitWebView* view)
{
    g_signal_connect(view, "context-menu", G_CALLBACK(refuseContextMenu), nullptr);
    connect<&Popups::onCreate>(view, "create", this);
}

void Popups::closeAll()
{
    for (auto* window : std::set(windows_))
        gtk_widget_destroy(window);
}

GtkWidget* Popups::onCreate(WebKitWebView* parent, WebKitNavigationAction*)
{
    // A content manager of its own: nothing of the main view's scripts or handlers.
    GRef<WebKitUserContentManager> empty(webkit_user_content_manager_new());
    auto* popup = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", parent, "settings", settings_,
        "user-content-manager", empty.get(), nullptr));
    watch(popup);
    connect<&Popups::onReadyToShow>(popup, "ready-to-show", this);
    connect<&Popups::onClose>(popup, "close", this);
    return GTK_WIDGET(popup);
}

void Popups::onReadyToShow(WebKitWebView* popup)
{
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), description_.width, description_.height);
    gtk_window_set_title(GTK_WINDOW(window), description_.title.c_str());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(popup));
    windows_.insert(window);
    connect<&Popups::onWindowDestroyed>(window, "destroy", this);
    gtk_widget_show_all(window);
}

void Popups::onClose(WebKitWebView* popup)
{
    if (auto* window = gtk_widget_get_toplevel(GTK_WIDGET(popup)); GTK_IS_WINDOW(window))
        gtk_widget_destroy(window);
    else
        gtk_widget_destroy(GTK_WIDGET(popup));
}

void Popups::onWindowDestroyed(GtkWidget* window) { windows_.erase(window); }

} // namespace kestrova::shell::gtk
