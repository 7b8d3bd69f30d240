#pragma once

#include <optional>

namespace dispatch {

// How the calling thread's scheduling was raised.
enum class RaisedPriority { realtime, niceValue };

// Raises the calling thread above the process's other threads, for a queue whose work is late as
// soon as it waits: first round-robin realtime scheduling from RealtimeKit over the system bus
// (the way audio and video data threads get theirs without privileges), then a nice value
// ten below the thread's own from the kernel. Nothing when neither is granted; the thread
// then keeps the scheduling it had.
std::optional<RaisedPriority> raiseCallingThreadPriority();

}  // namespace dispatch
