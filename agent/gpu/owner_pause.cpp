#include "agent/gpu/owner_pause.hpp"

namespace kestrova {

bool OwnerPause::update(std::optional<GpuUse> use, bool rented, Clock::time_point now)
{
    if (!use || rented) {
        busySince_.reset();
        idleSince_.reset();
        return paused_;
    }
    const bool computing = use->computePrograms > 0;
    const bool busy = use->utilisation >= limits_.busyUtilisation;
    if (!busy)
        busySince_.reset();
    else if (!busySince_)
        busySince_ = now;
    if (computing || busy)
        idleSince_.reset();
    else if (!idleSince_)
        idleSince_ = now;

    if (!paused_)
        paused_ = computing || (busySince_ && now - *busySince_ >= limits_.busyFor);
    else if (idleSince_ && now - *idleSince_ >= limits_.idleFor)
        paused_ = false;
    return paused_;
}

} // namespace kestrova
