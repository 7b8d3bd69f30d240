#pragma once

#include "platform/cm/HostClock.h"

namespace cm {

// The real host clock: CLOCK_MONOTONIC in nanoseconds, the clock the real dispatch deadlines are
// measured on.
class MonotonicHostClock final : public HostClock {
  public:
    Time now() const override;
};

}  // namespace cm
