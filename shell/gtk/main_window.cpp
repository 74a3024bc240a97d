#include "shell/gtk/main_window.hpp"

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/signal.hpp"

#include <algorithm>
#include <string>

namespace kestrova::shell::gtk {

namespace {
// A title bar's height: a second instance opened while the first sits centred moves this far
// down and right, so the first stays in sight behind it.
constexpr int cascadeStep = 32;

bool someWindowSitsAt(GList* stack, int x, int y)
{
    for (GList* item = stack; item; item = item->next) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(GDK_WINDOW(item->data), &frame);
        if (frame.x == x && frame.y == y)
            return true;
    }
    return false;
}

// Centred on the primary monitor's work area, stepped past the windows already there. The window
// stack comes from the window manager; without one (or off X11) the window is simply centred.
void place(GtkWindow* window, int width, int height)
{
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        return;
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int x = area.x + std::max(0, (area.width - width) / 2);
    int y = area.y + std::max(0, (area.height - height) / 2);
    GList* stack = gdk_screen_get_window_stack(gdk_display_get_default_screen(display));
    while (someWindowSitsAt(stack, x, y) && x + cascadeStep + width <= area.x + area.width
        && y + cascadeStep + height <= area.y + area.height) {
        x += cascadeStep;
        y += cascadeStep;
    }
    g_list_free_full(stack, g_object_unref);
    gtk_window_move(window, x, y);
}
} // namespace

MainWindow::Press::Press(const GdkEventButton* event)
    : button(event->button),
      xRoot(event->x_root),
      yRoot(event->y_root),
      time(event->time),
      held(event->type == GDK_BUTTON_PRESS)
{
}

MainWindow::MainWindow(const WindowDescription& description, EngineEvents& events)
    : events_(events),
      window_(gtk_window_new(GTK_WINDOW_TOPLEVEL))
{
    auto* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, description.title.c_str());
    gtk_window_set_default_size(window, description.width, description.height);
    gtk_window_set_resizable(window, description.resizable);
    gtk_window_set_decorated(window, !description.frameless);
    place(window, description.width, description.height);

    const auto& bg = description.background;
    GRef<GtkCssProvider> css(gtk_css_provider_new());
    auto rule = "window { background-color: rgb(" + std::to_string(bg.red) + "," + std::to_string(bg.green) + ","
        + std::to_string(bg.blue) + "); }";
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    connect<&MainWindow::onDelete>(window_, "delete-event", this);
}

void MainWindow::trackPresses(GtkWidget* view)
{
    connect<&MainWindow::onPress>(view, "button-press-event", this);
    connect<&MainWindow::onRelease>(view, "button-release-event", this);
}

void MainWindow::show() { gtk_widget_show_all(window_); }

void MainWindow::destroy()
{
    if (window_)
        gtk_widget_destroy(window_);
    window_ = nullptr;
}

void MainWindow::minimize()
{
    if (window_)
        gtk_window_iconify(window());
}

void MainWindow::toggleMaximize()
{
    if (!window_)
        return;
    if (gtk_window_is_maximized(window()))
        gtk_window_unmaximize(window());
    else
        gtk_window_maximize(window());
}

void MainWindow::beginDrag()
{
    if (window_ && press_.held && press_.button == GDK_BUTTON_PRIMARY)
        gtk_window_begin_move_drag(window(), static_cast<gint>(press_.button), static_cast<gint>(press_.xRoot),
            static_cast<gint>(press_.yRoot), press_.time);
}

gboolean MainWindow::onDelete(GtkWidget*, GdkEvent*)
{
    events_.closeRequested();
    return TRUE; // the window goes when the shell closes the engine, not before
}

gboolean MainWindow::onPress(GtkWidget*, GdkEventButton* event)
{
    press_ = Press(event);
    return FALSE;
}

gboolean MainWindow::onRelease(GtkWidget*, GdkEventButton*)
{
    press_.held = false;
    return FALSE;
}

} // namespace kestrova::shell::gtk
