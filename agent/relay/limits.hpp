#pragma once
// Sizes and timeouts of the relay, in one place.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kestrova::relay::limits {

// Request and response heads: notebook cookies and XSRF tokens make heads larger than
// Beast's 8 KiB default, but a head beyond this is not a browser's.
constexpr std::uint32_t headBytes = 64 * 1024;
// One read while a head comes in: a browser's head fits, so an idle connection keeps no more.
constexpr std::size_t headReadBytes = 4 * 1024;
// Bytes read ahead of the parser on one connection: one head plus one body read.
constexpr std::size_t bufferedBytes = headBytes + 256 * 1024;
// A read buffer grown beyond this for a body is given back once the body is through, so an
// idle keep-alive connection holds little.
constexpr std::size_t keptBufferBytes = 16 * 1024;
// The largest body read, and one chunk in flight per direction: a fast transfer takes about a
// fifth less CPU per byte than with 64 KiB, having fewer system calls. A chunk is taken from
// its worker's pool only while bytes move, so a stalled transfer holds none.
constexpr std::size_t bodyChunkBytes = 256 * 1024;
// Chunks a worker keeps for reuse; more are freed when given back. A chunk is held past one
// write only while a reader is slow, so a few cover the usual traffic.
constexpr std::size_t pooledChunks = 2;

// A client that sends no complete request head in this time is dropped: covers both idle
// keep-alive connections and heads trickled in byte by byte.
constexpr std::chrono::seconds headTimeout{60};
// A body read from or written to the client on which no byte moved in this time ends the
// connection: an upload that stalls, or a download nobody reads.
constexpr std::chrono::seconds bodyTimeout{60};
constexpr std::chrono::seconds connectTimeout{10};
// How often a worker looks for connections past their timeout, at most.
constexpr std::chrono::seconds sweepInterval{1};

// Descriptors left to the rest of the process (its files, pipes, child processes, the web
// engine) when the connection cap is derived from the descriptor limit.
constexpr std::size_t reservedDescriptors = 64;

// The connection cap that fits a descriptor limit: two descriptors per client connection (its
// own and its connection to the target), reservedDescriptors left over; at least one.
constexpr std::size_t connectionCapFor(std::size_t descriptorLimit)
{
    if (descriptorLimit <= reservedDescriptors + 2)
        return 1;
    return (descriptorLimit - reservedDescriptors) / 2;
}
// The usual soft descriptor limit, for which the default cap is sized.
constexpr std::size_t usualDescriptorLimit = 1024;

// Upgraded connections have no idle timer (a notebook kernel's WebSocket may sit idle for
// hours); TCP keepalive finds a peer that went away: first probe after this idle time,
// then every interval, given up after this many unanswered probes.
constexpr std::chrono::seconds keepAliveIdle{60};
constexpr std::chrono::seconds keepAliveInterval{10};
constexpr int keepAliveProbes = 6;

} // namespace kestrova::relay::limits
