#include "platform/dispatch/linux/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>

namespace dispatch {

namespace {

constexpr const char* realtimeKit = "org.freedesktop.RealtimeKit1";
constexpr const char* realtimeKitPath = "/org/freedesktop/RealtimeKit1";
// A realtime priority below what audio servers ask for (they take RealtimeKit's maximum): a late
// video frame is bad, an audio underrun worse.
constexpr int32_t wantedRealtimePriority = 10;
// How far below its nice value the thread goes when the kernel lets it.
constexpr int niceStep = 10;
// The CPU time a FIFO thread may take without blocking before the kernel stops the process; the
// capture queue's work for one frame takes a few milliseconds.
constexpr int64_t fifoTimeBound = 200'000;
// RealtimeKit answers at once or not at all; a missing service must not hold up a queue's start.
constexpr auto callTimeout = std::chrono::milliseconds(500);

pid_t callingThread() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// RealtimeKit grants realtime scheduling only to a process that bounds the CPU time its realtime
// threads may take without blocking, so that a runaway thread cannot freeze the machine.
bool boundRealtimeTime(int64_t maxMicroseconds) {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        return false;
    }
    const auto bound = static_cast<rlim_t>(maxMicroseconds);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= bound) {
        return true;
    }
    limit.rlim_cur = std::min(limit.rlim_cur, bound);
    limit.rlim_max = bound;
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

bool askRealtimeKit(pid_t thread) {
    try {
        auto connection = sdbus::createSystemBusConnection();
        auto proxy = sdbus::createProxy(*connection, realtimeKit, realtimeKitPath);
        const int32_t maxPriority =
            proxy->getProperty("MaxRealtimePriority").onInterface(realtimeKit).get<int32_t>();
        const int64_t maxTime =
            proxy->getProperty("RTTimeUSecMax").onInterface(realtimeKit).get<int64_t>();
        if (maxPriority <= 0 || maxTime <= 0 || !boundRealtimeTime(maxTime)) {
            return false;
        }
        proxy->callMethod("MakeThreadRealtimeWithPID")
            .onInterface(realtimeKit)
            .withTimeout(callTimeout)
            .withArguments(static_cast<uint64_t>(getpid()), static_cast<uint64_t>(thread),
                           static_cast<uint32_t>(std::min(wantedRealtimePriority, maxPriority)));
        return true;
    } catch (const std::exception&) {
        // No system bus, no RealtimeKit, or a refusal: the kernel is asked next.
        return false;
    }
}

// The account's realtime allowance, or the priority wanted when it has none: a privileged
// account may go beyond its RLIMIT_RTPRIO, and any other is refused by the kernel.
int fifoPriority() {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) {
        return wantedRealtimePriority;
    }
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, wantedRealtimePriority));
}

bool takeFifo(pid_t thread) {
    if (!boundRealtimeTime(fifoTimeBound)) {
        return false;
    }
    sched_param param{};
    param.sched_priority = fifoPriority();
    // Reset on fork: a thread this one starts does not inherit realtime scheduling.
    return sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

bool lowerNiceValue(pid_t thread) {
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (current == -1 && errno != 0) {
        return false;
    }
    const int wanted = std::max(-20, current - niceStep);
    if (wanted >= current || setpriority(PRIO_PROCESS, static_cast<id_t>(thread), wanted) != 0) {
        return false;
    }
    // Threads inherit the nice value of the thread that starts them, and a queue made from this
    // one must not run raised: with this flag the kernel starts them at the normal value.
    const sched_param normal{};
    sched_setscheduler(thread, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal);
    return true;
}

}  // namespace

std::optional<RaisedPriority> raiseCallingThreadPriority(PriorityWays ways) {
    const pid_t thread = callingThread();
    if (ways.fifo && takeFifo(thread)) {
        return RaisedPriority::fifo;
    }
    if (ways.realtimeKit && askRealtimeKit(thread)) {
        return RaisedPriority::realtimeKit;
    }
    if (ways.niceValue && lowerNiceValue(thread)) {
        return RaisedPriority::niceValue;
    }
    return std::nullopt;
}

const char* describe(RaisedPriority raised) {
    switch (raised) {
        case RaisedPriority::fifo:
            return "realtime scheduling (SCHED_FIFO) from the kernel";
        case RaisedPriority::realtimeKit:
            return "realtime scheduling (SCHED_RR) from RealtimeKit";
        case RaisedPriority::niceValue:
            return "a nice value 10 lower";
    }
    return "";
}

}  // namespace dispatch
