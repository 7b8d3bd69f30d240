#pragma once

#include "platform/dispatch/Queue.h"

namespace dispatch {

// The dispatch clock of the real queues: CLOCK_MONOTONIC in nanoseconds, the clock that the real
// host clock reads too.
Time monotonicNow();

}  // namespace dispatch
