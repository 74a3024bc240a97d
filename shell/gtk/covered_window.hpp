#pragma once
// Pauses a web view while its window is entirely covered by other windows.

#include <gtk/gtk.h>

namespace kestrova::shell::gtk {

// The engine stops a page's painting, animation frames and timers only when its view leaves the
// screen (minimised, unmapped); a window buried under others would go on painting every frame.
// While `window` is fully obscured `view` is taken off the screen, and put back (keeping the
// keyboard focus it had) as soon as any of the window shows. Call before `window` is realised.
void pauseViewWhileCovered(GtkWidget* window, GtkWidget* view);

} // namespace kestrova::shell::gtk
