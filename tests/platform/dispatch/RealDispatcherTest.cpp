/*
 * Drives a ThreadDispatcher with real threads and checks where main work runs, how the main loop
 * stops and resumes, what destruction does to workers and waiting items, and how worker threads
 * are scheduled. Queue items write plain variables, which the test reads after a join, a future or
 * the return of runMain has ordered the two threads.
 */
#include "platform/dispatch/linux/ThreadDispatcher.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>

#include <time.h>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cm/HostClock.h"
#include "platform/dispatch/linux/ThreadQueue.h"
#include "platform/dispatch/linux/WorkLoop.h"
#include "platform/environment/Environment.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;

TEST(RealDispatcherTest, TheMainQueueRunsOnTheThreadThatRunsTheMainLoop) {
    ThreadDispatcher dispatcher;
    auto main = dispatcher.mainQueue();
    std::vector<int> ran;  // main
    std::thread::id ranOn;
    bool wasCurrent = false;
    main->async([&] { ran.push_back(1); });
    main->async([&] {
        ran.push_back(2);
        ranOn = std::this_thread::get_id();
        wasCurrent = main->isCurrent();
        // Item 3 stays queued behind this stop. The second run takes it before the stop item
        // posted later, so ran goes from {1, 2} to {1, 2, 3}.
        dispatcher.stopMain();
    });
    main->async([&] { ran.push_back(3); });

    std::thread::id loopThread;
    std::thread runner([&] {
        loopThread = std::this_thread::get_id();
        dispatcher.runMain();
    });
    runner.join();

    EXPECT_EQ(ran, (std::vector<int>{1, 2})) << "runMain returns after the item that stops it";
    EXPECT_EQ(ranOn, loopThread);
    EXPECT_TRUE(wasCurrent);
    EXPECT_TRUE(main->isCurrent()) << "the thread that made the dispatcher is the main thread";
    std::thread([&] { wasCurrent = main->isCurrent(); }).join();
    EXPECT_FALSE(wasCurrent) << "no other thread is, outside main work";

    // The main loop can be run again and picks up where it stopped.
    main->async([&] { dispatcher.stopMain(); });
    dispatcher.runMain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(RealDispatcherTest, TheMainThreadIsNotMainWhileMainWorkRunsElsewhere) {
    ThreadDispatcher dispatcher;
    auto main = dispatcher.mainQueue();
    std::promise<void> inside;
    std::promise<void> gate;
    // Holds main work open on the runner thread until the gate opens, so the check below falls
    // while another thread is running the main loop.
    main->async([&, opened = gate.get_future().share()] {
        inside.set_value();
        opened.wait();
        dispatcher.stopMain();
    });
    std::thread runner([&] { dispatcher.runMain(); });
    inside.get_future().wait();
    EXPECT_FALSE(main->isCurrent());
    gate.set_value();
    runner.join();
    EXPECT_TRUE(main->isCurrent());
}

TEST(RealDispatcherTest, StopBeforeRunMakesRunMainReturnAtOnce) {
    ThreadDispatcher dispatcher;
    // Nothing calls stopMain later, so the stop has to be remembered until runMain starts; if it
    // were lost, the test would hang instead of failing.
    dispatcher.stopMain();
    dispatcher.runMain();
    SUCCEED() << "runMain returned";
}

TEST(RealDispatcherTest, WorkFromAnotherQueueReachesTheMainLoop) {
    ThreadDispatcher dispatcher;
    auto capture = dispatcher.makeQueue("local.test.capture", QualityOfService::userInitiated);
    bool onMain = false;
    // This may post before or after runMain starts. The inner item runs on the test's own thread,
    // so onMain needs no lock.
    capture->async([&] {
        dispatcher.mainQueue()->async([&] {
            onMain = dispatcher.mainQueue()->isCurrent();
            dispatcher.stopMain();
        });
    });
    dispatcher.runMain();
    EXPECT_TRUE(onMain);
}

TEST(RealDispatcherTest, DestructionEndsEveryWorkerAndDropsWaitingWork) {
    // After token.reset() below, the delayed closures are the sole owners, so watch expires once
    // the last of the four is destroyed.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    // A worker holds its work loop until its thread has run to the end.
    std::vector<std::weak_ptr<WorkLoop>> loops;
    std::shared_ptr<Queue> survivor;
    bool ran = false;
    {
        ThreadDispatcher dispatcher;
        for (int i = 0; i < 4; ++i) {
            auto queue = std::dynamic_pointer_cast<ThreadQueue>(
                dispatcher.makeQueue("local.test.q", QualityOfService::utility));
            ASSERT_NE(queue, nullptr);
            loops.push_back(queue->loop());
            queue->asyncAfter(dispatcher.now() + std::chrono::hours(1),
                              [&ran, token] { ran = true; });
            // Waiting for a prompt item proves that the worker is running, so destruction has to
            // end a live thread with an item still an hour from its deadline.
            std::promise<void> started;
            queue->async([&] { started.set_value(); });
            started.get_future().wait();
        }
        survivor = dispatcher.makeQueue("local.test.survivor", QualityOfService::utility);
        token.reset();
        EXPECT_FALSE(watch.expired()) << "waiting work holds its captures";
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
    for (const auto& loop : loops) {
        EXPECT_TRUE(loop.expired()) << "a worker thread outlived its dispatcher";
    }

    // A queue that outlives its dispatcher drops what it is given.
    auto late = std::make_shared<int>(0);
    std::weak_ptr<int> lateWatch = late;
    // The closure shares ownership of late, so after the local reset lateWatch is expired only if
    // the closure has already been destroyed.
    survivor->async([&ran, late] { ran = true; });
    late.reset();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(lateWatch.expired());
}

TEST(RealDispatcherTest, ReleasingTheDispatcherInsideItsOwnWorkDoesNotDeadlock) {
    auto dispatcher = std::make_shared<ThreadDispatcher>();
    auto queue = dispatcher->makeQueue("local.test.self", QualityOfService::utility);
    std::promise<void> destroyed;
    // The closure takes over the test's reference, so held.reset() destroys the dispatcher on one
    // of its own worker threads. A destructor that waited for that thread to end would never
    // return, and the bounded wait below would report it.
    queue->async([&destroyed, held = std::move(dispatcher)]() mutable {
        held.reset();
        destroyed.set_value();
    });
    EXPECT_EQ(destroyed.get_future().wait_for(60s), std::future_status::ready);
}

TEST(RealDispatcherTest, TheHostClockAndTheDispatchClockAreOneClock) {
    auto dispatcher = std::make_shared<ThreadDispatcher>();
    platform::Services services;
    services.dispatcher = dispatcher;
    platform::Environment environment(services);
    // Reads the monotonic clock, the host clock and the dispatcher's clock in turn; on one clock
    // the values cannot decrease. The timescale of 1,000,000,000 makes reading.value a nanosecond
    // count, comparable with Time's.
    timespec monotonic{};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const Time before =
        std::chrono::seconds(monotonic.tv_sec) + std::chrono::nanoseconds(monotonic.tv_nsec);
    const cm::Time reading = cm::HostClock::current();
    const Time after = dispatcher->now();
    EXPECT_EQ(reading.timescale, 1'000'000'000);
    EXPECT_TRUE(reading.isValid());
    EXPECT_LE(before.count(), reading.value);
    EXPECT_LE(reading.value, after.count());
}

// How a queue's thread is scheduled, read inside one of its items.
struct Scheduling {
    int policy = SCHED_OTHER;
    int nice = 0;
};

// Linux keeps the nice value per thread, so the worker passes its own kernel thread id. This
// blocks until the item has run; called from an item of the same queue, it would wait forever.
Scheduling schedulingOf(Queue& queue) {
    std::promise<Scheduling> seen;
    queue.async([&] {
        const auto thread = static_cast<id_t>(syscall(SYS_gettid));
        seen.set_value(Scheduling{sched_getscheduler(0), getpriority(PRIO_PROCESS, thread)});
    });
    return seen.get_future().get();
}

TEST(RealDispatcherTest, OnlyUserInitiatedAndInteractiveQueuesAskForPriorityAndARefusalIsSaidOnce) {
    // Declared before the dispatcher, so both outlive it and the callback's references stay valid
    // while the workers end.
    std::mutex mutex;
    std::vector<std::string> lines;  // mutex
    ThreadDispatcher dispatcher([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    errno = 0;
    const int processNice = getpriority(PRIO_PROCESS, 0);

    for (auto qos : {QualityOfService::defaultClass, QualityOfService::utility,
                     QualityOfService::background}) {
        auto queue = dispatcher.makeQueue("local.test.plain", qos);
        const auto plain = schedulingOf(*queue);
        EXPECT_EQ(plain.policy, SCHED_OTHER);
        EXPECT_EQ(plain.nice, processNice);
    }

    int refused = 0;
    for (auto qos : {QualityOfService::userInitiated, QualityOfService::userInteractive}) {
        auto queue = dispatcher.makeQueue("local.test.capture", qos);
        const auto raised = schedulingOf(*queue);
        // The kernel reports the reset-on-fork flag within the policy, so it is masked off before
        // comparing.
        const int policy = raised.policy & ~SCHED_RESET_ON_FORK;
        const bool realtime = policy == SCHED_RR || policy == SCHED_FIFO;
        // A lower nice value means a higher priority: with processNice 0, an ordinary thread at -5
        // was raised and one at 0 was refused.
        if (!realtime && raised.nice >= processNice) {
            ++refused;
        }
        // A queue made from the raised thread's work does not inherit its priority.
        std::promise<std::shared_ptr<Queue>> made;
        // New threads normally inherit their creator's scheduling, so the child queue is made on
        // the raised thread, where a leak would show.
        queue->async([&] {
            made.set_value(
                dispatcher.makeQueue("local.test.child", QualityOfService::defaultClass));
        });
        const auto child = schedulingOf(*made.get_future().get());
        EXPECT_EQ(child.policy, SCHED_OTHER);
        EXPECT_EQ(child.nice, processNice);
    }
    // A line for each raised queue saying what it got, and one for the refusals.
    std::lock_guard lock(mutex);
    // With no refusal 2 + 0 lines are expected, with one 1 + 1, and with two 0 + 1, since the
    // refusals share a line.
    EXPECT_EQ(lines.size(), static_cast<size_t>(2 - refused) + (refused > 0 ? 1u : 0u));
    const auto normal = std::count_if(lines.begin(), lines.end(), [](const auto& line) {
        return line.find("normal priority") != std::string::npos;
    });
    EXPECT_EQ(normal, refused > 0 ? 1 : 0);
    for (const auto& line : lines) {
        EXPECT_NE(line.find("local.test.capture"), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
    }
}

}  // namespace
}  // namespace dispatch
