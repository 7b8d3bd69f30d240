/*
 * Places host-clock readings on a fixed grid of output slots counted from the first arrival.
 * Arrivals set the origin and mark a frame as new; each reading passed to nextSlot then releases
 * at most one slot, and slot indexes only rise. Slot times are computed from the origin, so
 * rounding does not build up.
 */
#include "extension/capture/FrameCadence.h"

#include <cmath>
#include <limits>

#include "extension/source/VideoRate.h"

namespace holvane {

FrameCadence::FrameCadence(int64_t milliFPS) : period(VideoRate{milliFPS}.frameDuration()) {}

void FrameCadence::recordArrival(const cm::Time& now) {
    if (!now.isNumeric() || now < cm::Time::zero()) {
        return;
    }
    if (!origin) {
        origin = now;
    }
    lastArrival = now;
    hasNewFrame = true;
}

bool FrameCadence::isStalled(const cm::Time& now) const {
    if (!lastArrival || !now.isNumeric() || now < *lastArrival) {
        return true;
    }
    const double gap = (now - *lastArrival).seconds();
    // A gap that cannot be measured (a reading on another timeline) says nothing has arrived.
    if (!std::isfinite(gap)) {
        return true;
    }
    // At 30 fps 2.5 slots are about 0.083 s, so the 0.22 s floor decides; at 5 fps the limit is
    // 0.5 s.
    const double limit = stallFactor * period.seconds();
    if (limit >= stallFloor) {
        return limit < gap;
    }
    return gap > stallFloor;
}

std::optional<CadenceSlot> FrameCadence::nextSlot(const cm::Time& now) {
    if (!origin || !lastArrival || isStalled(now)) {
        return std::nullopt;
    }
    // In thousandths of a slot: the unit of period's timescale.
    const cm::Time elapsed =
        (now - *origin).convertScale(period.timescale, cm::Time::Rounding::halfAwayFromZero);
    if (!elapsed.isNumeric() || elapsed.value < 0) {
        return std::nullopt;
    }
    if (elapsed.value >= std::numeric_limits<int64_t>::max() - period.value) {
        return std::nullopt;
    }
    // Nearest slot, ties going up: at 30 fps, 50 ms is 1500 units, and (1500 + 500) / 1000 gives
    // slot 2.
    const int64_t slot = (elapsed.value + period.value / 2) / period.value;
    if (slot <= lastSlot) {
        return std::nullopt;
    }

    const bool discontinuity = lastSlot + 1 < slot;
    lastSlot = slot;
    if (!hasNewFrame) {
        ++repeats;
    }
    ++window;
    if (period.seconds() * static_cast<double>(window) >= measuringWindow) {
        // At 30 fps a window closes after 30 slots: 3 repeats give 36 >= 30, slowed; 2 give 24,
        // not slowed.
        slowed = repeats * repeatDivisor >= window;
        repeats = 0;
        window = 0;
    }
    hasNewFrame = false;

    const cm::Time offset = cm::Time::make(slot * period.value, period.timescale)
                                .convertScale(slotTimeScale, cm::Time::Rounding::halfAwayFromZero)
                                .withEpoch(origin->epoch);
    return CadenceSlot{*origin + offset, discontinuity, slowed};
}

}  // namespace holvane
