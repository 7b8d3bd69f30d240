#pragma once

#include <optional>

namespace dispatch {

// How the calling thread's scheduling was raised.
enum class RaisedPriority { fifo, realtimeKit, niceValue };

// The ways a thread may be raised, tried in this order; a test leaves out the ones it does not
// look at.
struct PriorityWays {
    bool fifo = true;
    bool realtimeKit = true;
    bool niceValue = true;
};

// Raises the calling thread above the process's other threads, for a queue whose work is late as
// soon as it waits: first first-in-first-out realtime scheduling at a low priority straight from
// the kernel, within the account's RLIMIT_RTPRIO (desktop users in the audio group often have
// one; privileged ones need none); then round-robin realtime scheduling from RealtimeKit over the
// system bus (the way audio and video data threads get theirs without privileges); then a nice
// value ten below the thread's own. Realtime threads are bounded in the CPU time they may take
// without blocking, and threads they start run normally. Nothing when none is granted; the
// thread then keeps the scheduling it had.
std::optional<RaisedPriority> raiseCallingThreadPriority(PriorityWays ways = {});

// What the log says a queue got.
const char* describe(RaisedPriority raised);

}  // namespace dispatch
