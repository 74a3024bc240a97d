#pragma once
// SIGINT and SIGTERM as events of the GLib main loop, reported to the shell for as long as
// this object lives. UI thread only.

#include "shell/engine.hpp"

#include <glib.h>

#include <vector>

namespace kestrova::shell::gtk {

class Interrupts {
public:
    explicit Interrupts(EngineEvents& events);
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

private:
    std::vector<guint> sources_;
};

} // namespace kestrova::shell::gtk
