#pragma once
// A switched connection (WebSocket) relayed byte for byte in both directions.

#include "agent/relay/chunk_pool.hpp"
#include "agent/relay/connection_slots.hpp"
#include "agent/relay/io_types.hpp"

#include <string>

namespace kestrova::relay {

// What the HTTP session hands over once both sides have switched protocols.
struct Switched {
    Socket client;
    Socket target;
    // Bytes of the new protocol read past the heads, still to be passed on.
    std::string fromClient;
    std::string fromTarget;
};

// Relays on the sockets' worker until both directions have ended; the slot is held until then.
// An end of stream is passed on as a half-close; an error ends both directions. No timers (an
// idle WebSocket stays open), but TCP keepalive on both sockets. While a direction is quiet it
// holds no buffer.
void relayUpgraded(Switched switched, ChunkPool& chunks, ConnectionSlots::Slot slot);

} // namespace kestrova::relay
