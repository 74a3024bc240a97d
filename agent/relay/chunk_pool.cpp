#include "agent/relay/chunk_pool.hpp"

#include "agent/relay/limits.hpp"

namespace kestrova::relay {

ChunkPool::Chunk& ChunkPool::Chunk::operator=(Chunk&& other) noexcept
{
    if (this != &other) {
        reset();
        pool_ = other.pool_;
        memory_ = std::move(other.memory_);
    }
    return *this;
}

std::span<char> ChunkPool::Chunk::span() const { return {memory_.get(), limits::bodyChunkBytes}; }

void ChunkPool::Chunk::reset()
{
    if (memory_ && pool_->free_.size() < limits::pooledChunks)
        pool_->free_.push_back(std::move(memory_));
    memory_.reset();
}

ChunkPool::Chunk ChunkPool::take()
{
    if (free_.empty())
        return Chunk(this, std::make_unique_for_overwrite<char[]>(limits::bodyChunkBytes));
    auto memory = std::move(free_.back());
    free_.pop_back();
    return Chunk(this, std::move(memory));
}

} // namespace kestrova::relay
