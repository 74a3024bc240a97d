#pragma once
// The app:// scheme: the page folder served on pageOrigin, a secure, CORS-enabled origin.

#include "shell/page_assets.hpp"

#include <webkit2/webkit2.h>

namespace kestrova::shell::gtk {

// `page` must outlive the context.
void registerPageScheme(WebKitWebContext* context, const PageFiles& page);

} // namespace kestrova::shell::gtk
