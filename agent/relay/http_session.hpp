#pragma once
// One client connection of the relay: reads request heads, forwards each exchange to the
// target with bodies streamed, and hands a switched connection to the upgrade tunnel.

#include "agent/relay/connection_slots.hpp"
#include "agent/relay/io_types.hpp"
#include "agent/relay/relay.hpp"
#include "agent/relay/worker.hpp"

namespace kestrova::relay {

// Serves the connection until either side ends it or it switches protocols; runs on the
// socket's worker. The slot is held for as long as the connection lives, tunnel included.
Task<> serveConnection(Worker& worker, Socket socket, const Target& target, ConnectionSlots::Slot slot);

} // namespace kestrova::relay
