#pragma once

#include <cstdint>
#include <optional>

#include "extension/capture/CadenceSlot.h"
#include "platform/cm/Time.h"

namespace holvane {

// Turns camera frame arrivals and pacing-timer ticks into output slots on a fixed grid at the
// output rate, anchored at the first arrival, so the virtual camera presents frames at exactly
// its rate whatever the camera does. It also judges, once per second of output, whether too many
// slots repeat a frame, and tells when the camera has stopped delivering. A plain value holding
// neither frames nor a clock; the run passes host-clock readings in. Lives on the capture queue.
struct FrameCadence {
    static constexpr int64_t slotNumerator = 1000;
    static constexpr double stallFactor = 2.5;
    static constexpr double stallFloor = 0.22;      // seconds
    static constexpr double measuringWindow = 1.0;  // seconds of released output
    static constexpr int64_t repeatDivisor = 12;
    static constexpr int32_t slotTimeScale = 1000000000;

    // A cadence for milliFPS thousandths of a frame per second, which must lie in
    // 1...2147483647 (every admitted output rate does).
    explicit FrameCadence(int64_t milliFPS);

    // A camera frame arrived at host time `now`; readings that are not numeric or are negative
    // are ignored.
    void recordArrival(const cm::Time& now);

    // The camera is considered to have stopped: no arrival yet, an unusable reading, or a gap
    // since the last arrival beyond 2.5 slots (never less than 0.22 s).
    bool isStalled(const cm::Time& now) const;

    // The slot nearest to `now` if it has not been released yet; nothing (and no change)
    // otherwise, when stalled, or before the first arrival.
    std::optional<CadenceSlot> nextSlot(const cm::Time& now);

    cm::Time period;                 // 1000 / milliFPS s: one output slot
    std::optional<cm::Time> origin;  // host time of slot 0: the first arrival
    int64_t lastSlot = -1;           // index of the last released slot
    std::optional<cm::Time> lastArrival;
    bool hasNewFrame = false;  // a frame arrived since the last released slot
    int64_t repeats = 0;       // released slots in this window without a new frame
    int64_t window = 0;        // released slots in this window
    bool slowed = false;       // verdict of the last closed window

    friend bool operator==(const FrameCadence&, const FrameCadence&) = default;
};

}  // namespace holvane
