#pragma once
// The page's alert, confirm and prompt boxes as the program's own dialogs.

#include <webkit2/webkit2.h>

#include <string>

namespace kestrova::shell::gtk {

// Shows `view`'s script dialogs as modal dialogs titled `title` over the view's window, with the
// engine's texts, buttons, default value and results; the engine's own boxes would be titled with
// the page's address. A view driven by WebDriver keeps the engine's boxes: only those can be read
// and answered through the automation session.
void titleScriptDialogs(WebKitWebView* view, std::string title);

// The program's own boxes (these, the crash box) in the dark variant of the desktop theme, beside
// the dark page. Process-wide: call once GTK is initialised.
void preferDarkDialogs();

} // namespace kestrova::shell::gtk
