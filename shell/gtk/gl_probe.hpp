#pragma once
// The GL renderer this display gives GTK, for the acceleration policy (shell/acceleration.hpp).

#include <optional>
#include <string>

namespace kestrova::shell::gtk {

// GL_RENDERER of a context made for a throwaway window; empty when no GL context can be made.
// After gtk_init, UI thread.
std::optional<std::string> probeGlRenderer();

} // namespace kestrova::shell::gtk
