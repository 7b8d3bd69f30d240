#pragma once

#include "platform/cm/Time.h"

namespace cm {

// The timing of one media sample: how long it lasts, when it is presented and when it is decoded
// (invalid for samples that are presented as they are decoded). Every field starts invalid.
struct SampleTimingInfo {
    Time duration = Time::invalid();
    Time presentationTimeStamp = Time::invalid();
    Time decodeTimeStamp = Time::invalid();

    // Same instants, not the same fields (see cm::operator== of Time).
    friend bool operator==(const SampleTimingInfo&, const SampleTimingInfo&) = default;
};

}  // namespace cm
