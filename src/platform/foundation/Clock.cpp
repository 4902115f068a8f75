/*
 * Derives the virtual clock's wall time from how far its monotonic time has moved since the start.
 */
#include "platform/foundation/Clock.h"

namespace quoravel::platform {

VirtualClock::VirtualClock(WallTime wallStart)
    : start_(TimePoint(std::chrono::hours(1000))), now_(start_), wallStart_(wallStart) {}

WallTime VirtualClock::wallNow() const {
    return wallStart_ + std::chrono::duration_cast<WallTime::duration>(now_ - start_);
}

} // namespace quoravel::platform
