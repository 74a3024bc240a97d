#pragma once
// Ownership of GLib memory and GObject references by destructor.

#include <glib-object.h>

#include <memory>

namespace kestrova::shell::gtk {

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFreeDeleter>;

struct GObjectDeleter {
    void operator()(void* p) const { g_object_unref(p); }
};
template<typename T> using GRef = std::unique_ptr<T, GObjectDeleter>;

} // namespace kestrova::shell::gtk
