#include "shell/gtk/covered_window.hpp"

namespace kestrova::shell::gtk {

void pauseViewWhileCovered(GtkWidget* window, GtkWidget* view)
{
    gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect_object(window, "visibility-notify-event",
        G_CALLBACK(+[](GtkWidget* top, GdkEventVisibility* event, GtkWidget* child) -> gboolean {
            bool covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
            if (covered == !gtk_widget_get_child_visible(child))
                return FALSE;
            // Leaving the screen drops the view's keyboard focus; it gets it back on return.
            constexpr const char* focusKey = "kestrova-focused-when-covered";
            if (covered) {
                bool focused = gtk_window_get_focus(GTK_WINDOW(top)) == child;
                g_object_set_data(G_OBJECT(child), focusKey, GINT_TO_POINTER(focused));
                gtk_widget_set_child_visible(child, FALSE);
            } else {
                gtk_widget_set_child_visible(child, TRUE);
                if (g_object_get_data(G_OBJECT(child), focusKey))
                    gtk_widget_grab_focus(child);
            }
            return FALSE;
        }),
        view, GConnectFlags(0));
}

} // namespace kestrova::shell::gtk
