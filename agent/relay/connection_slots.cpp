#include "agent/relay/connection_slots.hpp"

#include "agent/relay/limits.hpp"
#include "platform/freed_memory.hpp"

#include <algorithm>
#include <utility>

namespace kestrova::relay {

ConnectionSlots::Slot::~Slot()
{
    if (slots_ && slots_->live_.fetch_sub(1, std::memory_order_relaxed) == 1)
        platform::releaseFreedMemory(); // the last connection went: what they freed is of no use now
}

ConnectionSlots::ConnectionSlots(std::size_t cap)
    : cap_(std::max<std::size_t>(cap, 1)),
      crowdedFrom_(cap_ - std::max<std::size_t>(cap_ / 8, 1))
{
}

std::optional<ConnectionSlots::Admission> ConnectionSlots::admit()
{
    const auto before = live_.fetch_add(1, std::memory_order_relaxed);
    Slot slot(*this);
    if (before >= cap_)
        return std::nullopt;
    return Admission{std::move(slot), before >= crowdedFrom_};
}

bool ConnectionSlots::crowded() const { return live_.load(std::memory_order_relaxed) >= crowdedFrom_; }

} // namespace kestrova::relay
