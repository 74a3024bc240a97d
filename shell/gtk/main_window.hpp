#pragma once
// The program's top-level window: title, size, frame and background from the description,
// closing routed to the shell, and the window commands (minimise, maximise, move by a drag
// region). UI thread only.

#include "shell/engine.hpp"

#include <gtk/gtk.h>

namespace kestrova::shell::gtk {

class MainWindow {
public:
    MainWindow(const WindowDescription& description, EngineEvents& events);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const { return GTK_WINDOW(window_); }
    // Remembers the presses on `view`: the page reports a drag a moment after its press.
    void trackPresses(GtkWidget* view);
    void show();
    void destroy(); // the commands do nothing afterwards

    void minimize();
    void toggleMaximize();
    void beginDrag();

private:
    struct Press {
        Press() = default;
        explicit Press(const GdkEventButton* event);
        guint button = 0;
        double xRoot = 0, yRoot = 0;
        guint32 time = 0;
        bool held = false;
    };

    gboolean onDelete(GtkWidget* window, GdkEvent* event);
    gboolean onPress(GtkWidget* view, GdkEventButton* event);
    gboolean onRelease(GtkWidget* view, GdkEventButton* event);

    EngineEvents& events_;
    GtkWidget* window_;
    Press press_;
};

} // namespace kestrova::shell::gtk
