#include "shell/gtk/interrupts.hpp"

#include <glib-unix.h>

#include <csignal>

namespace kestrova::shell::gtk {
namespace {

gboolean onSignal(gpointer events)
{
    static_cast<EngineEvents*>(events)->interrupted();
    return G_SOURCE_CONTINUE;
}

} // namespace

Interrupts::Interrupts(EngineEvents& events)
{
    for (int signal : {SIGINT, SIGTERM})
        sources_.push_back(g_unix_signal_add(signal, onSignal, &events));
}

Interrupts::~Interrupts()
{
    for (auto source : sources_)
        g_source_remove(source);
}

} // namespace kestrova::shell::gtk
