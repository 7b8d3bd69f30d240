#pragma once

#include "platform/cm/Time.h"

namespace cm {

// The host time clock: monotonic, in nanoseconds (timescale 1,000,000,000). The stream's host
// times count in its nanoseconds, and it reads the same clock as dispatch deadlines.
class HostClock {
  public:
    virtual ~HostClock() = default;
    virtual Time now() const = 0;

    // The installed host clock's reading.
    static Time current();
};

}  // namespace cm
