#include "shell/gtk/gl_probe.hpp"

#include "shell/gtk/glib_ptr.hpp"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

namespace kestrova::shell::gtk {

// Asks a throwaway window: a GL context made on the program window would switch GDK to GL
// painting for it, and the engine's software path then paints nothing.
std::optional<std::string> probeGlRenderer()
{
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_realize(probe);
    GError* error = nullptr;
    std::optional<std::string> renderer;
    GRef<GdkGLContext> gl(gdk_window_create_gl_context(gtk_widget_get_window(probe), &error));
    if (gl && gdk_gl_context_realize(gl.get(), &error)) {
        gdk_gl_context_make_current(gl.get());
        const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        renderer = text ? text : "";
        gdk_gl_context_clear_current();
    }
    g_clear_error(&error);
    gl.reset();
    gtk_widget_destroy(probe);
    return renderer;
}

} // namespace kestrova::shell::gtk
