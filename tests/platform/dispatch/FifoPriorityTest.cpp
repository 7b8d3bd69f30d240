// The kernel's FIFO scheduling, tried before RealtimeKit: where the account may have it, a queue's
// thread takes it at a low priority within its allowance, bounded in CPU time, and the threads it
// starts run normally.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "platform/dispatch/linux/ThreadPriority.h"

namespace dispatch {
namespace {

struct Scheduling {
    std::optional<RaisedPriority> raised;
    int policy = -1;
    int priority = -1;
    int childPolicy = -1;
};

Scheduling raiseANewThread(PriorityWays ways) {
    Scheduling seen;
    std::thread([&] {
        seen.raised = raiseCallingThreadPriority(ways);
        sched_param param{};
        seen.policy = sched_getscheduler(0);
        sched_getparam(0, &param);
        seen.priority = param.sched_priority;
        std::thread([&] { seen.childPolicy = sched_getscheduler(0); }).join();
    }).join();
    return seen;
}

// Whether this account may take FIFO scheduling at all, asked of the kernel on a thread that
// gives it back at once.
bool fifoAllowed() {
    bool allowed = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        allowed = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
        param.sched_priority = 0;
        sched_setscheduler(0, SCHED_OTHER, &param);
    }).join();
    return allowed;
}

TEST(FifoPriorityTest, AThreadTakesLowFifoPriorityWithinItsAllowanceAndItsThreadsDoNot) {
    if (!fifoAllowed()) {
        GTEST_SKIP() << "this account may not take realtime scheduling (RLIMIT_RTPRIO 0, no "
                        "CAP_SYS_NICE)";
    }
    const auto seen = raiseANewThread({.realtimeKit = false, .niceValue = false});
    ASSERT_EQ(seen.raised, RaisedPriority::fifo);
    EXPECT_EQ(seen.policy, SCHED_FIFO | SCHED_RESET_ON_FORK);
    rlimit allowance{};
    ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &allowance), 0);
    const int expected =
        allowance.rlim_cur == 0 ? 10 : static_cast<int>(std::min<rlim_t>(allowance.rlim_cur, 10));
    EXPECT_EQ(seen.priority, expected);
    EXPECT_EQ(seen.childPolicy, SCHED_OTHER);
    rlimit cpu{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &cpu), 0);
    EXPECT_LE(cpu.rlim_max, 200000u) << "a runaway realtime thread must be stopped";
}

}  // namespace
}  // namespace dispatch
