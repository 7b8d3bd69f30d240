/*
 * Exercises worker queues in real time: serial order, identity, deadlines and the lifetime of
 * posted items. Closures write plain locals on the queue, and the test waits on a promise before
 * reading them. The timing check sets only a lower bound, so a slow machine does not fail it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/dispatch/linux/MonotonicTime.h"
#include "platform/dispatch/linux/ThreadDispatcher.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;

class RealQueueTest : public ::testing::Test {
  protected:
    // Must stay declared before queue, whose initializer uses it; reverse destruction then
    // releases the queue handle first.
    std::shared_ptr<ThreadDispatcher> dispatcher = std::make_shared<ThreadDispatcher>();
    std::shared_ptr<Queue> queue =
        dispatcher->makeQueue("local.test.queue", QualityOfService::userInitiated);

    // Runs on the queue after everything posted so far that is already due.
    void drain(const std::shared_ptr<Queue>& on) {
        // The item refers to this stack variable, which is valid because drain blocks until it has
        // run. Called from an item of the same queue, drain would never return.
        std::promise<void> done;
        on->async([&] { done.set_value(); });
        done.get_future().wait();
    }
};

TEST_F(RealQueueTest, RunsItemsOneAtATimeInPostingOrderFromManyThreads) {
    constexpr int perThread = 500;
    std::vector<std::pair<int, int>> ran;  // confined to the queue: a race shows under TSan
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> posters;
    for (int thread = 0; thread < 3; ++thread) {
        posters.emplace_back([&, thread] {
            for (int i = 0; i < perThread; ++i) {
                queue->async([&, thread, i] {
                    // fetch_add returns the earlier value: 0 when the item is alone, 1 if another
                    // is still inside.
                    if (inside.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    ran.emplace_back(thread, i);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    // Joining first puts all 1,500 items ahead of the one drain posts.
    for (auto& poster : posters) {
        poster.join();
    }
    drain(queue);

    EXPECT_FALSE(overlapped);
    ASSERT_EQ(ran.size(), 3u * perThread);
    // Holds the index expected next from each poster. Posters may interleave: (0,0), (1,0), (0,1)
    // passes, but (0,1) before (0,0) fails.
    std::vector<int> next(3, 0);
    for (const auto& [thread, i] : ran) {
        EXPECT_EQ(i, next[thread]++) << "items of one poster ran out of order";
    }
}

TEST_F(RealQueueTest, IsCurrentOnlyInsideItsOwnItems) {
    auto other = dispatcher->makeQueue("local.test.other", QualityOfService::utility);
    std::promise<std::array<bool, 3>> seen;
    queue->async([&] {
        seen.set_value(
            {queue->isCurrent(), other->isCurrent(), dispatcher->mainQueue()->isCurrent()});
    });
    const auto [self, others, main] = seen.get_future().get();
    EXPECT_TRUE(self);
    EXPECT_FALSE(others);
    EXPECT_FALSE(main);
    EXPECT_FALSE(queue->isCurrent());
}

TEST_F(RealQueueTest, DelayedWorkNeverRunsBeforeItsDeadlineAndRunsInDeadlineOrder) {
    // Hold the queue until everything is posted, so that the order of running can only come
    // from the deadlines.
    std::promise<void> gate;
    queue->async([opened = gate.get_future().share()] { opened.wait(); });

    // Ahead of now, so that no deadline has passed while the items are still being posted (a
    // passed one counts as the time of posting) on a slow or busy machine.
    const Time base = dispatcher->now() + 100ms;
    // The last posted, 0ns, has to run first and the first posted, 7ms, fifth, so posting order
    // cannot pass for deadline order.
    const std::vector<std::chrono::nanoseconds> delays{7ms, 1ms, 12ms, 3ms, 1ms + 1ns, 0ns};
    std::vector<std::pair<std::chrono::nanoseconds, Time>> ran;  // queue
    std::promise<void> allRan;
    int remaining = static_cast<int>(delays.size());
    for (const auto delay : delays) {
        queue->asyncAfter(base + delay, [&, delay] {
            ran.emplace_back(delay, monotonicNow());
            // Only queue items touch the counter once the gate opens, so a plain int is enough;
            // the sixth to run releases the test.
            if (--remaining == 0) {
                allRan.set_value();
            }
        });
    }
    gate.set_value();
    allRan.get_future().wait();

    ASSERT_EQ(ran.size(), delays.size());
    std::vector<std::chrono::nanoseconds> order;
    for (const auto& [delay, at] : ran) {
        EXPECT_GE(at, base + delay) << "ran early, delay " << delay.count() << " ns";
        order.push_back(delay);
    }
    EXPECT_EQ(order, (std::vector<std::chrono::nanoseconds>{0ns, 1ms, 1ms + 1ns, 3ms, 7ms, 12ms}));
}

TEST_F(RealQueueTest, WorkDueNowIsNotHeldUpByWorkDueLater) {
    std::promise<void> later;
    bool laterRan = false;  // queue
    queue->asyncAfter(dispatcher->now() + std::chrono::hours(1), [&] { laterRan = true; });
    std::promise<bool> sawLater;
    queue->async([&] { sawLater.set_value(laterRan); });
    // A queue that ran strictly in posting order would keep this waiting for an hour.
    EXPECT_FALSE(sawLater.get_future().get());
}

TEST_F(RealQueueTest, AReleasedQueueStillRunsWhatWasPosted) {
    std::promise<bool> ran;
    auto transient = dispatcher->makeQueue("local.test.transient", QualityOfService::background);
    // The raw pointer owns nothing, so after transient.reset() neither test nor closure keeps the
    // queue alive. If the item were dropped, the final get() would wait forever.
    transient->asyncAfter(dispatcher->now() + 2ms, [&, raw = transient.get()] {
        ran.set_value(true);
        (void)raw;
    });
    transient.reset();
    EXPECT_TRUE(ran.get_future().get());
}

}  // namespace
}  // namespace dispatch
