#pragma once
// Body chunks of one worker, reused across its connections. Taken only while bytes move and
// given back when a connection waits, so quiet connections hold none. Not thread-safe: used on
// its worker's thread only.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace kestrova::relay {

class ChunkPool {
public:
    // A chunk of limits::bodyChunkBytes, back in its pool when this goes or is reset.
    class Chunk {
    public:
        Chunk() = default;
        Chunk(Chunk&& other) noexcept = default;
        Chunk& operator=(Chunk&& other) noexcept;
        ~Chunk() { reset(); }

        explicit operator bool() const { return memory_ != nullptr; }
        std::span<char> span() const;
        void reset();

    private:
        friend class ChunkPool;
        Chunk(ChunkPool* pool, std::unique_ptr<char[]> memory) : pool_(pool), memory_(std::move(memory)) { }

        ChunkPool* pool_ = nullptr;
        std::unique_ptr<char[]> memory_;
    };

    Chunk take();

private:
    std::vector<std::unique_ptr<char[]>> free_;
};

} // namespace kestrova::relay
