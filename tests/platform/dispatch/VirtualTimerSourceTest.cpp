/*
 * Checks when timers made by a virtual queue fire, and how they treat lateness, cancelling and
 * rescheduling. A timer is scheduled, given a handler and resumed; its firings then take their
 * place among the scheduler's other items and run as the test advances the clock. The interval
 * lays a grid from the first deadline: a late firing does not shift that grid, and deadlines
 * missed meanwhile are merged into the one firing.
 */
#include "platform/dispatch/sim/VirtualTimerSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/dispatch/sim/VirtualQueue.h"
#include "platform/dispatch/sim/VirtualScheduler.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;

// Not a whole number of microseconds, so a grid that rounded its deadlines would fail the exact
// comparisons below.
constexpr std::chrono::nanoseconds period{33'333'333};

// The clock starts at 1 s, so expected firings read as 1s plus an offset, and an offset taken for
// an absolute time cannot pass unnoticed.
class VirtualTimerSourceTest : public ::testing::Test {
  protected:
    std::shared_ptr<VirtualScheduler> scheduler = VirtualScheduler::make(Time{1s});
    std::shared_ptr<Queue> capture =
        scheduler->makeQueue("capture", QualityOfService::userInitiated);
    std::vector<Time> firings;

    // Resume comes last because nothing fires before it, so the timer has both its schedule and
    // its handler by then. The handler records into the fixture's firings, which a test may
    // replace with a handler of its own.
    std::shared_ptr<TimerSource> startTimer(Time first, std::chrono::nanoseconds interval) {
        auto timer = capture->makeTimer(true);
        timer->schedule(first, interval, 400us);
        timer->setEventHandler([this] { firings.push_back(scheduler->now()); });
        timer->resume();
        return timer;
    }
};

TEST_F(VirtualTimerSourceTest, FiresAtTheFirstDeadlineThenEveryInterval) {
    const Time first = scheduler->now() + period;
    auto timer = startTimer(first, period);

    scheduler->advance(period - 1ns);
    EXPECT_TRUE(firings.empty());
    // Together with the first step this moves the clock by four periods, to first + 3 * period. A
    // deadline at the very end of an advance still fires, which makes four firings.
    scheduler->advance(3 * period + 1ns);

    EXPECT_EQ(firings,
              (std::vector<Time>{first, first + period, first + 2 * period, first + 3 * period}));
    auto* virtualTimer = dynamic_cast<VirtualTimerSource*>(timer.get());
    ASSERT_NE(virtualTimer, nullptr);
    EXPECT_TRUE(virtualTimer->isStrict());
    EXPECT_EQ(virtualTimer->leeway(), 400us);
    EXPECT_EQ(virtualTimer->nextDeadline(), first + 4 * period);
}

TEST_F(VirtualTimerSourceTest, NothingFiresBeforeResume) {
    auto timer = capture->makeTimer(true);
    timer->schedule(scheduler->now() + 1ms, 1ms, 0ns);
    timer->setEventHandler([this] { firings.push_back(scheduler->now()); });

    scheduler->advance(10ms);
    EXPECT_TRUE(firings.empty());

    // The first deadline was at 1s + 1ms and the clock stands at 1s + 10ms, so ten deadlines have
    // passed without a firing.
    timer->resume();
    scheduler->runUntilIdle();
    // The deadlines already passed are merged into one firing at once; the grid goes on.
    EXPECT_EQ(firings, (std::vector<Time>{1s + 10ms}));
    scheduler->advance(1ms);
    EXPECT_EQ(firings, (std::vector<Time>{1s + 10ms, 1s + 11ms}));
}

TEST_F(VirtualTimerSourceTest, CancelStopsFiringsAndReleasesTheHandler) {
    auto timer = startTimer(scheduler->now() + period, period);
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    // Replaces the handler set by startTimer. Once the local token is reset, this handler is its
    // only owner, so the watch tells whether cancel let the handler go.
    timer->setEventHandler([this, token] { firings.push_back(scheduler->now()); });
    token.reset();

    scheduler->advance(2 * period);
    ASSERT_EQ(firings.size(), 2u);
    timer->cancel();

    EXPECT_TRUE(timer->isCancelled());
    EXPECT_TRUE(watch.expired());
    // Cancelling also takes back the firing that was already armed; no dead item stays behind in
    // the scheduler.
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    scheduler->advance(10 * period);
    EXPECT_EQ(firings.size(), 2u);
}

TEST_F(VirtualTimerSourceTest, AHandlerThatCancelsItsTimerNeverRunsAgain) {
    auto timer = capture->makeTimer(true);
    timer->schedule(scheduler->now() + 1ms, 1ms, 0ns);
    int count = 0;
    timer->setEventHandler([&] {
        ++count;
        EXPECT_TRUE(capture->isCurrent());
        // Cancels while the handler is still running, so the timer must not arm itself again
        // afterwards. Without that, ten firings would fit into the 10 ms.
        timer->cancel();
    });
    timer->resume();

    scheduler->advance(10ms);

    EXPECT_EQ(count, 1);
}

TEST_F(VirtualTimerSourceTest, AResumedTimerKeepsFiringAfterItsLastHolderLetsGo) {
    // The returned pointer is dropped at once, so from here only the resumed timer's own pending
    // firing can keep it going.
    startTimer(scheduler->now() + 1ms, 1ms);
    scheduler->advance(3ms);
    EXPECT_EQ(firings.size(), 3u);
}

TEST_F(VirtualTimerSourceTest, AZeroIntervalFiresOnce) {
    auto timer = startTimer(scheduler->now() + 5ms, 0ns);
    scheduler->advance(1s);
    EXPECT_EQ(firings, (std::vector<Time>{1s + 5ms}));
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(VirtualTimerSourceTest, RescheduleReplacesTheArmedDeadline) {
    auto timer = startTimer(scheduler->now() + 5ms, 5ms);
    scheduler->advance(5ms);
    // The old grid was armed for 1s + 10ms, and the new one, starting at 7 ms with steps of 3,
    // also reaches 10 ms. A leftover firing would therefore show up as a second entry at that
    // time.
    timer->schedule(scheduler->now() + 2ms, 3ms, 0ns);
    scheduler->advance(8ms);
    EXPECT_EQ(firings, (std::vector<Time>{1s + 5ms, 1s + 7ms, 1s + 10ms, 1s + 13ms}));
}

TEST_F(VirtualTimerSourceTest, LatenessDelaysEachFiringButDeadlinesStayOnTheGrid) {
    std::vector<std::chrono::nanoseconds> lateness{400us, 0ns, 150us, 400us};
    std::size_t next = 0;
    // The modulo keeps the index in range however often the scheduler asks for a lateness.
    scheduler->setTimerLateness([&] { return lateness[next++ % lateness.size()]; });
    const Time first = scheduler->now() + period;
    auto timer = startTimer(first, period);

    // The extra millisecond leaves room for the fourth firing, which comes 400us after its
    // deadline at four periods.
    scheduler->advance(4 * period + 1ms);

    EXPECT_EQ(firings, (std::vector<Time>{first + 400us, first + period, first + 2 * period + 150us,
                                          first + 3 * period + 400us}));
}

TEST_F(VirtualTimerSourceTest, NegativeLatenessCountsAsNone) {
    // Taken as it stands, this would fire the timer at 5 ms, ahead of its deadline.
    scheduler->setTimerLateness([] { return -5ms; });
    const Time first = scheduler->now() + 10ms;
    auto timer = startTimer(first, 10ms);
    scheduler->advance(10ms);
    EXPECT_EQ(firings, std::vector<Time>{first});
}

TEST_F(VirtualTimerSourceTest, FiringsLateByMoreThanAnIntervalAreMerged) {
    bool lateOnce = true;
    // Only the first call gives 25 ms, because exchange clears the flag; every later firing is on
    // time.
    scheduler->setTimerLateness([&] { return std::exchange(lateOnce, false) ? 25ms : 0ns; });
    const Time first = scheduler->now() + 10ms;
    auto timer = startTimer(first, 10ms);

    scheduler->advance(50ms);

    // The first firing lands at 35 ms; 20 and 30 ms were missed and merged into it.
    EXPECT_EQ(firings, (std::vector<Time>{first + 25ms, first + 30ms, first + 40ms}));
}

TEST_F(VirtualTimerSourceTest, AFiringIsOrderedWithWorkDueAtTheSameTime) {
    std::vector<std::string> ran;
    const Time deadline = scheduler->now() + 10ms;
    capture->asyncAfter(deadline, [&] { ran.push_back("posted before"); });
    auto timer = capture->makeTimer(true);
    timer->schedule(deadline, 0ns, 0ns);
    timer->setEventHandler([&] { ran.push_back("timer"); });
    // The timer takes its place among equal due times when it is resumed, between the two posted
    // items, not when it is made or scheduled.
    timer->resume();
    capture->asyncAfter(deadline, [&] { ran.push_back("posted after"); });

    scheduler->advance(10ms);

    EXPECT_EQ(ran, (std::vector<std::string>{"posted before", "timer", "posted after"}));
}

}  // namespace
}  // namespace dispatch
