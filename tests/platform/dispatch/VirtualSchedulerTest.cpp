/*
 * Pins down the order and the time at which a VirtualScheduler runs work from its queues. Posting
 * only stores an item; it runs when the test calls advance, which moves the clock, or
 * runUntilIdle, which leaves it where it is. Queues of one scheduler share its clock and a single
 * order: due time first, then order of posting. Everything happens on the calling thread, so the
 * tests record into plain vectors without locks.
 */
#include "platform/dispatch/sim/VirtualScheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/dispatch/sim/VirtualQueue.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;

// Gives each test a new scheduler starting at time zero with its main queue and two others, so
// absolute deadlines such as 20ms can be written directly.
class VirtualSchedulerTest : public ::testing::Test {
  protected:
    std::shared_ptr<VirtualScheduler> scheduler = VirtualScheduler::make();
    std::shared_ptr<Queue> main = scheduler->mainQueue();
    std::shared_ptr<Queue> capture =
        scheduler->makeQueue("capture", QualityOfService::userInitiated);
    std::shared_ptr<Queue> other = scheduler->makeQueue("other", QualityOfService::utility);
    std::vector<std::string> ran;

    // Returns work that appends the name to ran when it runs. It captures the fixture by pointer,
    // so it must not run after the fixture is gone.
    Work record(std::string name) {
        return [this, name] { ran.push_back(name); };
    }
};

TEST_F(VirtualSchedulerTest, RunsByDueTimeThenPostingOrderAcrossQueues) {
    // Posted out of due order on purpose: the three items due at 0 and the two due at 10 ms must
    // come out in the order they were posted, whichever queue they are on.
    capture->asyncAfter(20ms, record("capture@20"));
    main->asyncAfter(10ms, record("main@10"));
    other->async(record("other@0"));
    capture->async(record("capture@0"));
    main->async(record("main@0"));
    other->asyncAfter(10ms, record("other@10"));

    EXPECT_TRUE(ran.empty()) << "posting alone must run nothing";
    scheduler->advance(20ms);

    EXPECT_EQ(ran, (std::vector<std::string>{"other@0", "capture@0", "main@0", "main@10",
                                             "other@10", "capture@20"}));
}

TEST_F(VirtualSchedulerTest, DelayedWorkRunsExactlyAtItsDeadlineAndNeverBefore) {
    for (const std::chrono::nanoseconds delay :
         {1ns, 70'000'000ns, 200'000'000ns, 3'000'000'000ns}) {
        SCOPED_TRACE(delay.count());
        // A local scheduler that starts at 5 s hides the fixture's, so a delay mistaken for an
        // absolute time would show up as work that runs too early.
        auto scheduler = VirtualScheduler::make(Time{5s});
        auto queue = scheduler->makeQueue("q", QualityOfService::defaultClass);
        const Time deadline = scheduler->now() + delay;
        std::vector<Time> ranAt;
        queue->asyncAfter(deadline, [&] { ranAt.push_back(scheduler->now()); });

        // Stops one nanosecond short and then takes the last one, which pins the run time from
        // both sides.
        scheduler->advance(delay - 1ns);
        EXPECT_TRUE(ranAt.empty());
        EXPECT_EQ(scheduler->now(), deadline - 1ns);

        scheduler->advance(1ns);
        EXPECT_EQ(ranAt, std::vector<Time>{deadline});
    }
}

TEST_F(VirtualSchedulerTest, AdvanceMovesTheClockToEachItemThenToTheEnd) {
    std::vector<Time> seen;
    capture->asyncAfter(3ms, [&] { seen.push_back(scheduler->now()); });
    main->asyncAfter(7ms, [&] { seen.push_back(scheduler->now()); });

    scheduler->advance(10ms);

    // Each item sees its own due time, not the end of the advance; only when nothing more is due
    // does the clock go on from 7 to 10 ms.
    EXPECT_EQ(seen, (std::vector<Time>{3ms, 7ms}));
    EXPECT_EQ(scheduler->now(), 10ms);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(VirtualSchedulerTest, WorkPostedFromWorkRunsInTheSameAdvanceWhenItFallsDue) {
    std::vector<std::pair<std::string, Time>> log;
    main->asyncAfter(10ms, [&] {
        log.emplace_back("first", scheduler->now());
        // Work posted without a delay is due at the current virtual time, so it still runs at 10
        // ms, within the advance that is already under way.
        capture->async([&] { log.emplace_back("posted now", scheduler->now()); });
        capture->asyncAfter(scheduler->now() + 5ms,
                            [&] { log.emplace_back("posted +5", scheduler->now()); });
        capture->asyncAfter(scheduler->now() + 50ms,
                            [&] { log.emplace_back("posted +50", scheduler->now()); });
    });

    scheduler->advance(20ms);

    EXPECT_EQ(log, (std::vector<std::pair<std::string, Time>>{
                       {"first", 10ms}, {"posted now", 10ms}, {"posted +5", 15ms}}));
    EXPECT_EQ(scheduler->pendingCount(), 1u);
    // The last item was posted at 10 ms with 50 ms to go, so it is due at 60 ms, beyond the 20 ms
    // this advance covers.
    EXPECT_EQ(scheduler->nextDueTime(), Time{60ms});
}

TEST_F(VirtualSchedulerTest, RunUntilIdleRunsWhatIsDueWithoutMovingTheClock) {
    scheduler->advance(1s);
    main->async([&] {
        ran.push_back("a");
        other->async(record("b"));
        // A single nanosecond ahead is enough to keep this item waiting, because runUntilIdle
        // takes only what is due at the unmoved clock.
        other->asyncAfter(scheduler->now() + 1ns, record("later"));
    });

    scheduler->runUntilIdle();

    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(scheduler->now(), 1s);
    EXPECT_EQ(scheduler->nextDueTime(), Time{1s + 1ns});
}

TEST_F(VirtualSchedulerTest, ADeadlineInThePastKeepsTheQueueInPostingOrder) {
    scheduler->advance(100ms);
    capture->async(record("async"));
    // 10 ms is long past at 100 ms. Sorted by that raw deadline, the item would overtake the one
    // posted before it; a past deadline has to count as now.
    capture->asyncAfter(10ms, record("late deadline"));

    scheduler->runUntilIdle();

    EXPECT_EQ(ran, (std::vector<std::string>{"async", "late deadline"}));
}

TEST_F(VirtualSchedulerTest, AQueueIsCurrentOnlyWhileItsWorkRuns) {
    EXPECT_TRUE(main->isCurrent()) << "the test body plays the main thread";
    EXPECT_FALSE(capture->isCurrent());

    struct Seen {
        bool main, capture, other;
    };
    std::vector<Seen> seen;
    auto look = [&] {
        seen.push_back({main->isCurrent(), capture->isCurrent(), other->isCurrent()});
    };
    capture->async(look);
    main->async(look);

    scheduler->runUntilIdle();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].main);
    EXPECT_TRUE(seen[0].capture);
    EXPECT_FALSE(seen[0].other);
    EXPECT_TRUE(seen[1].main);
    EXPECT_FALSE(seen[1].capture);
    EXPECT_TRUE(main->isCurrent());
}

TEST_F(VirtualSchedulerTest, AQueueReleasedByItsOwnerStillRunsWhatWasPosted) {
    auto transient = scheduler->makeQueue("transient", QualityOfService::background);
    bool current = false;
    // Captures a raw pointer because a shared one would itself keep the queue alive and the test
    // would prove nothing. The pending item alone has to hold the queue until it has run.
    transient->asyncAfter(5ms, [&, raw = transient.get()] { current = raw->isCurrent(); });
    transient.reset();

    scheduler->advance(5ms);

    EXPECT_TRUE(current);
}

TEST_F(VirtualSchedulerTest, DiscardedWorkNeverRunsAndIsReleased) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    main->asyncAfter(1ms, [&, token] { ran.push_back("discarded"); });
    // From here the posted closure is the token's only owner, so an expired watch shows that the
    // closure was destroyed and not merely skipped.
    token.reset();

    scheduler->discardPending();
    scheduler->advance(1s);

    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(watch.expired());
}

TEST_F(VirtualSchedulerTest, PostingAfterTheSchedulerIsGoneIsDropped) {
    scheduler.reset();
    main.reset();
    bool ranWork = false;
    // The queue outlives its scheduler here; posting to it must neither run the work at once nor
    // crash.
    capture->async([&] { ranWork = true; });
    EXPECT_FALSE(ranWork);
    EXPECT_FALSE(capture->isCurrent());
}

using VirtualSchedulerDeathTest = VirtualSchedulerTest;

TEST_F(VirtualSchedulerDeathTest, MovingTimeFromInsideWorkAborts) {
    main->async([&] { scheduler->advance(1ms); });
    // The death statement runs in a child process, so the abort does not end the test program. The
    // item must be posted beforehand, and in the parent it stays unrun.
    EXPECT_DEATH(scheduler->runUntilIdle(), "from inside a work item");
}

}  // namespace
}  // namespace dispatch
