#pragma once
// Socket options of the relay's connections. Failures are ignored: each option only tunes.

#include "agent/relay/io_types.hpp"

namespace kestrova::relay {

// Every connection, both sides: no Nagle delay, since each write is a whole head or chunk and
// waiting for an ACK would hold its tail back; non-blocking, so a read can be tried before
// waiting.
void tuneConnection(Socket& socket);

// Upgraded connections, which have no idle timer: TCP keepalive (limits::keepAlive*) finds a
// peer that went away.
void keepAlive(Socket& socket);

} // namespace kestrova::relay
