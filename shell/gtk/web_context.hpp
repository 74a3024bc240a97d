#pragma once
// The web context of the program's views: where web storage and cookies persist.

#include "shell/gtk/glib_ptr.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace kestrova::shell::gtk {

// dataDir/{data,cache} when dataDir is set, else the user's XDG data and cache folders under
// "kestrova"; localStorage, IndexedDB and cookies persist there.
GRef<WebKitWebContext> makeWebContext(const std::string& dataDir);

} // namespace kestrova::shell::gtk
