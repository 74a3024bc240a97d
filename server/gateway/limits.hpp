#pragma once
// Sizes and timeouts of the gateway, in one place. Once a renter's connection is joined to a
// host's, no timer runs on it: a kernel's WebSocket, a terminal or an event stream may sit quiet
// for hours and a long cell may answer after an hour. TCP keepalive finds peers that went away,
// and the host's relay applies its own limits to what passes through.

#include <chrono>
#include <cstddef>

namespace kestrova::gateway::limits {

// A request head, the first of a connection and every later one: notebook cookies and XSRF tokens
// make heads larger than 8 KiB; one beyond this is not a browser's (the relay takes the same).
constexpr std::size_t headBytes = 64 * 1024;
// A connection that sends no complete head in this time is dropped: idle keep-alive connections
// from the proxy in front, and heads trickled in byte by byte.
constexpr std::chrono::seconds headTimeout{60};

// A control line (a heartbeat or a request to dial): anything longer is not the agent's.
constexpr std::size_t controlLineBytes = 1024;
// Heartbeats go both ways this often; a control connection silent for heartbeatTimeout is taken
// for gone (a host behind NAT may lose its mapping without a reset reaching us).
constexpr std::chrono::seconds heartbeatInterval{20};
constexpr std::chrono::seconds heartbeatTimeout{60};

// A renter's connection waits this long for a host connection to be dialled before it is answered
// with the reconnecting page: covers a dial across the internet and a host coming back.
constexpr std::chrono::seconds workWaitTimeout{10};
// Idle host connections kept per host beyond what the agent dials ahead: the rest are closed.
constexpr std::size_t pooledWorkPerHost = 8;
// A host connection idle again after serving a renter connection is joined, at the host, to a
// connection to its relay, which drops a connection that sends no request for 60 s. Closed here
// well before, so that no renter's request goes out on a connection the relay is closing.
constexpr std::chrono::seconds reusedWorkIdle{30};

// Renter connections through one rental's address at once: a browser opens six per origin and
// a notebook a few WebSockets per kernel; far more is a flood, answered 429 without disturbing
// other rentals.
constexpr std::size_t connectionsPerRental = 256;
// Of those, how many may wait for a host connection at once.
constexpr std::size_t waitingPerRental = 64;

// One direction's buffer of a joined connection: fewer system calls on bulk transfers, little
// held per idle connection pair (two of these).
constexpr std::size_t spliceBufferBytes = 64 * 1024;

// Joined and pooled connections have no idle timer; keepalive probes find a peer gone.
constexpr std::chrono::seconds keepAliveIdle{60};
constexpr std::chrono::seconds keepAliveInterval{10};
constexpr int keepAliveProbes = 6;

// Store reads (a token check, an address lookup) run off the event thread on this many threads.
constexpr unsigned lookupThreads = 2;

} // namespace kestrova::gateway::limits
