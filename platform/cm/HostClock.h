#pragma once

#include "platform/cm/Time.h"

namespace cm {

// The host time clock: monotonic, in nanoseconds (timescale 1,000,000,000). It is the installed
// dispatcher's clock, read in media time, so a host time and a dispatch deadline can never
// disagree: on virtual time both move with the scheduler, on real time both read CLOCK_MONOTONIC.
class HostClock {
  public:
    HostClock() = delete;

    // The installed dispatcher's reading as a host time.
    static Time current();
};

}  // namespace cm
