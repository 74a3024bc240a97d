#pragma once
// Signal handlers as member functions: connect<&Popups::onClose>(view, "close", this) calls
// this->onClose(view, …) with the signal's own arguments and returns its result to GObject.
// The member's parameters must be exactly the signal's, emitter first.

#include <glib-object.h>

namespace kestrova::shell::gtk {

template<auto method> struct SignalHandler;

template<typename Object, typename Result, typename... Args, Result (Object::*method)(Args...)>
struct SignalHandler<method> {
    static Result call(Args... args, gpointer object) { return (static_cast<Object*>(object)->*method)(args...); }
};

template<auto method, typename Object> gulong connect(gpointer instance, const char* signal, Object* object)
{
    return g_signal_connect(instance, signal, G_CALLBACK(SignalHandler<method>::call), object);
}

} // namespace kestrova::shell::gtk
