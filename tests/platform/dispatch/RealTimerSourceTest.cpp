#include "platform/dispatch/linux/ThreadTimerSource.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/linux/MonotonicTime.h"
#include "platform/dispatch/linux/ThreadDispatcher.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;

class RealTimerSourceTest : public ::testing::Test {
  protected:
    std::shared_ptr<ThreadDispatcher> dispatcher = std::make_shared<ThreadDispatcher>();
    std::shared_ptr<Queue> queue =
        dispatcher->makeQueue("local.test.timer", QualityOfService::userInitiated);
};

TEST_F(RealTimerSourceTest, FiresOnItsQueueNeverBeforeEachDeadlineAndStopsOnCancel) {
    constexpr std::chrono::nanoseconds interval = 2ms;
    auto timer = queue->makeTimer(true);
    const Time first = dispatcher->now() + interval;
    std::vector<Time> firings;  // queue
    bool alwaysOnQueue = true;  // queue
    std::promise<void> fiveFired;
    timer->setEventHandler([&] {
        firings.push_back(monotonicNow());
        alwaysOnQueue = alwaysOnQueue && queue->isCurrent();
        if (firings.size() == 5) {
            fiveFired.set_value();
        }
    });
    timer->schedule(first, interval, 400us);
    timer->resume();
    fiveFired.get_future().wait();

    // Cancelled on the queue, so no firing is in flight meanwhile.
    std::promise<std::size_t> atCancel;
    queue->async([&] {
        timer->cancel();
        atCancel.set_value(firings.size());
    });
    const std::size_t count = atCancel.get_future().get();
    // Any firing still coming would have been due before this.
    std::promise<std::size_t> later;
    queue->asyncAfter(dispatcher->now() + 5 * interval, [&] { later.set_value(firings.size()); });
    EXPECT_EQ(later.get_future().get(), count);

    EXPECT_TRUE(timer->isCancelled());
    EXPECT_TRUE(alwaysOnQueue);
    for (std::size_t n = 0; n < firings.size(); ++n) {
        // Deadlines may be merged but never come early: the nth firing is at or after the nth
        // deadline.
        EXPECT_GE(firings[n], first + static_cast<int64_t>(n) * interval) << "firing " << n;
    }
}

TEST_F(RealTimerSourceTest, CancelReleasesTheHandlerAndAOneShotFiresOnce) {
    auto timer = queue->makeTimer(true);
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    int fired = 0;  // queue
    std::promise<void> firedOnce;
    timer->setEventHandler([&, token] {
        if (++fired == 1) {
            firedOnce.set_value();
        }
    });
    token.reset();
    timer->schedule(dispatcher->now() + 1ms, 0ns, 0ns);
    timer->resume();
    firedOnce.get_future().wait();

    std::promise<int> after;
    queue->asyncAfter(dispatcher->now() + 5ms, [&] { after.set_value(fired); });
    EXPECT_EQ(after.get_future().get(), 1);

    EXPECT_FALSE(watch.expired());
    std::promise<bool> released;
    queue->async([&] {
        timer->cancel();
        released.set_value(watch.expired());
    });
    EXPECT_TRUE(released.get_future().get());
}

TEST_F(RealTimerSourceTest, NothingFiresBeforeResumeAndAHandlerMayCancelItself) {
    auto timer = queue->makeTimer(true);
    int fired = 0;  // queue
    timer->setEventHandler([&] {
        ++fired;
        timer->cancel();
    });
    timer->schedule(dispatcher->now() + 1ms, 1ms, 0ns);

    std::promise<int> beforeResume;
    queue->asyncAfter(dispatcher->now() + 4ms, [&] { beforeResume.set_value(fired); });
    EXPECT_EQ(beforeResume.get_future().get(), 0);

    timer->resume();
    std::promise<int> afterResume;
    queue->asyncAfter(dispatcher->now() + 6ms, [&] { afterResume.set_value(fired); });
    EXPECT_EQ(afterResume.get_future().get(), 1);
}

TEST_F(RealTimerSourceTest, DestroyingTheDispatcherStopsARunningTimer) {
    auto timer = queue->makeTimer(true);
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::promise<void> fired;
    bool first = true;  // queue
    timer->setEventHandler([&, token] {
        if (std::exchange(first, false)) {
            fired.set_value();
        }
    });
    token.reset();
    timer->schedule(dispatcher->now(), 1ms, 0ns);
    timer->resume();
    fired.get_future().wait();

    dispatcher.reset();
    timer->cancel();
    EXPECT_TRUE(watch.expired());
}

struct SlackCase {
    const char* name;
    bool strict;
    std::chrono::nanoseconds leeway;
    // What the thread slept with before the firing; nothing: the thread's default.
    std::optional<std::chrono::nanoseconds> slack;
};

void PrintTo(const SlackCase& param, std::ostream* out) {
    *out << param.name;
}

class RealTimerSlackTest : public RealTimerSourceTest,
                           public ::testing::WithParamInterface<SlackCase> {};

// The kernel wakes a sleeping thread up to its timer slack late (50 µs unless asked otherwise).
TEST_P(RealTimerSlackTest, TheQueueSleepsWithTheSlackItsTimerAllows) {
    const auto& param = GetParam();
    const auto slackNow = [] {
        return std::chrono::nanoseconds(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
    };
    std::promise<std::chrono::nanoseconds> initial;
    std::promise<bool> realtime;
    queue->async([&] {
        initial.set_value(slackNow());
        realtime.set_value((sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER);
    });
    const auto threadDefault = initial.get_future().get();
    // The kernel gives a realtime thread (the queue's, where the account may have it) no slack
    // at all, whatever it asks for.
    const bool noSlack = realtime.get_future().get();

    auto timer = queue->makeTimer(param.strict);
    std::promise<std::chrono::nanoseconds> seen;
    timer->setEventHandler([&] {
        timer->cancel();
        seen.set_value(slackNow());
    });
    // Far enough ahead that the thread is asleep before it falls due, even on a busy machine.
    constexpr auto ahead = 100ms;
    timer->schedule(dispatcher->now() + ahead, 0ns, param.leeway);
    timer->resume();
    EXPECT_EQ(seen.get_future().get(), noSlack ? 0ns : param.slack.value_or(threadDefault));

    // Plain delayed work goes back to the default.
    std::promise<std::chrono::nanoseconds> later;
    queue->asyncAfter(dispatcher->now() + ahead, [&] { later.set_value(slackNow()); });
    EXPECT_EQ(later.get_future().get(), threadDefault);
}

INSTANTIATE_TEST_SUITE_P(
    Timers, RealTimerSlackTest,
    ::testing::Values(SlackCase{"strictAsksForTheLeast", true, 400us, 1ns},
                      SlackCase{"lenientMayBeMergedWithinItsLeeway", false, 2ms, 2ms},
                      SlackCase{"lenientWithoutLeewayKeepsTheDefault", false, 0ns, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dispatch
