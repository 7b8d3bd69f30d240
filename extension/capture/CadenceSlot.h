#pragma once

#include "platform/cm/Time.h"

namespace holvane {

// One output slot released by the frame cadence: when to present it and how it came about.
struct CadenceSlot {
    cm::Time time;               // presentation time on the host clock
    bool discontinuity = false;  // some slot since the previous released one was never released
    bool slowed = false;         // the cadence's verdict when the slot was released

    friend bool operator==(const CadenceSlot&, const CadenceSlot&) = default;
};

}  // namespace holvane
