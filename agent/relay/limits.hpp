#pragma once
// Sizes and timeouts of the relay, in one place.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kestrova::relay::limits {

// Request and response heads: notebook cookies and XSRF tokens make heads larger than
// Beast's 8 KiB default, but a head beyond this is not a browser's.
constexpr std::uint32_t headBytes = 64 * 1024;
// Bytes read ahead of the parser on one connection: one head plus one read.
constexpr std::size_t bufferedBytes = headBytes + 64 * 1024;
// One body chunk in flight per direction.
constexpr std::size_t bodyChunkBytes = 64 * 1024;
// One read in flight per direction of an upgraded connection; small because idle
// WebSockets are many.
constexpr std::size_t tunnelChunkBytes = 16 * 1024;

// A client that sends no complete request head in this time is dropped: covers both idle
// keep-alive connections and heads trickled in byte by byte.
constexpr std::chrono::seconds headTimeout{60};
constexpr std::chrono::seconds connectTimeout{10};

} // namespace kestrova::relay::limits
