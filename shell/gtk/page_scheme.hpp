#pragma once
// The app:// scheme: the page folder served on enginePageOrigin, a secure, CORS-enabled origin,
// each file with the options' Content-Security-Policy header.

#include "shell/web_shell.hpp"

#include <webkit2/webkit2.h>

namespace kestrova::shell::gtk {

// `options` must outlive the context.
void registerPageScheme(WebKitWebContext* context, const ShellOptions& options);

} // namespace kestrova::shell::gtk
