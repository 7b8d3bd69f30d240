/*
 * Exercises the Qt-backed dispatcher with a real event loop and real time. Most tests install it
 * through an Environment, post work to the main queue or a timer, and spin the loop until that
 * work calls done(). They cover order, thread identity, deadlines, timer cancellation and
 * ownership, and queues other than the main one. The last test makes its own dispatcher to see
 * what becomes of waiting work when it is destroyed. A QCoreApplication must already exist when
 * these tests run.
 */
#include "platform/dispatch/qt/QtDispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/environment/Environment.h"

namespace holvane {

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

class QtDispatcherTest : public testing::Test {
  protected:
    // services() reads dispatcher, so that member has to stay declared before environment;
    // otherwise the pointer would be read before it is constructed.
    QtDispatcherTest() : environment(services()) {}

    platform::Services services() {
        platform::Services services;
        services.dispatcher = dispatcher;
        return services;
    }

    // Runs the event loop until done() is called, or fails after a generous limit.
    void runUntilDone() {
        // The timer is local, so its limit ends with this call and cannot interrupt a later run of
        // the same loop.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, [this] {
            ADD_FAILURE() << "the event loop did not finish";
            loop.quit();
        });
        limit.start(10000);
        loop.exec();
    }
    // Quitting a QEventLoop that is not running has no effect on a later exec(), so this must be
    // called from work that the loop itself runs.
    void done() { loop.quit(); }

    std::shared_ptr<dispatch::QtDispatcher> dispatcher = std::make_shared<dispatch::QtDispatcher>();
    platform::Environment environment;
    QEventLoop loop;
};

TEST_F(QtDispatcherTest, MainQueueRunsWorkFromTheEventLoopInOrder) {
    auto main = dispatch::Queue::main();
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        main->async([&order, i] { order.push_back(i); });
    }
    // Nothing may run inside async() itself; the work waits for the event loop.
    EXPECT_TRUE(order.empty());
    // Posted after the five items, so in a queue that keeps order the loop ends only once they
    // have all run.
    main->async([this] { done(); });
    runUntilDone();
    EXPECT_THAT(order, ElementsAre(0, 1, 2, 3, 4));
}

TEST_F(QtDispatcherTest, WorkPostedFromAnotherThreadRunsOnTheApplicationThread) {
    auto main = dispatch::Queue::main();
    // Starts as the opposite of the expected value, so the check fails if the thread never writes
    // it.
    std::atomic<bool> currentElsewhere{true};
    QThread* ranOn = nullptr;
    bool currentThere = false;
    std::thread poster([&] {
        currentElsewhere = main->isCurrent();
        main->async([&] {
            ranOn = QThread::currentThread();
            currentThere = dispatch::Queue::main()->isCurrent();
            done();
        });
    });
    // Joining first is fine because the posted work needs the loop, which has not started yet. The
    // thread is finished before its results are read.
    poster.join();
    runUntilDone();
    EXPECT_FALSE(currentElsewhere);
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
    EXPECT_TRUE(currentThere);
    // Qt's own event handling runs on the main thread too.
    EXPECT_TRUE(main->isCurrent());
}

TEST_F(QtDispatcherTest, DelayedWorkNeverRunsBeforeItsDeadline) {
    auto main = dispatch::Queue::main();
    std::vector<std::pair<int, bool>> runs;
    const auto start = dispatch::now();
    // Posted out of order with deadlines 21, 7 and 14 ms after start, so the expected order 1, 2,
    // 3 comes from the deadlines and not from the order of posting. Each run also records whether
    // its deadline had been reached.
    for (int i : {3, 1, 2}) {
        const auto deadline = start + i * 7ms;
        main->asyncAfter(
            deadline, [&runs, i, deadline] { runs.emplace_back(i, dispatch::now() >= deadline); });
    }
    main->asyncAfter(start + 30ms, [this] { done(); });
    runUntilDone();
    EXPECT_THAT(runs, ElementsAre(std::pair{1, true}, std::pair{2, true}, std::pair{3, true}));
}

TEST_F(QtDispatcherTest, TimerRepeatsUntilCancelled) {
    auto timer = dispatch::Queue::main()->makeTimer(false);
    int fired = 0;
    bool onMain = true;
    timer->setEventHandler([&] {
        onMain = onMain && dispatch::Queue::main()->isCurrent();
        if (++fired == 3) {
            timer->cancel();
            // The loop runs on for 30 ms after the cancel. At a 4 ms interval several more firings
            // would fit in that time, so a timer that kept going would push the count past 3.
            QTimer::singleShot(30, &loop, [this] { done(); });
        }
    });
    timer->schedule(dispatch::after(2ms), 4ms, 0ms);
    EXPECT_EQ(fired, 0);
    timer->resume();
    runUntilDone();
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(timer->isCancelled());
    EXPECT_TRUE(onMain);
}

// A handler that owns its own timer: the only holder of the timer is the handler's capture, so
// releasing the handler ends the timer too. Cancel must let go of both, and must not touch the
// timer once the handler is gone (the address sanitizer sees it if it does).
TEST_F(QtDispatcherTest, CancellingATimerThatItsHandlerOwnsReleasesBoth) {
    struct Owner {
        std::shared_ptr<dispatch::TimerSource> timer;
        int fired = 0;
    };
    for (const bool fromItsHandler : {false, true}) {
        SCOPED_TRACE(fromItsHandler ? "cancelled by its handler" : "cancelled from outside");
        std::weak_ptr<Owner> owner;
        std::weak_ptr<dispatch::TimerSource> timer;
        // A plain pointer, because another shared_ptr would keep the timer alive and spoil the
        // check that cancelling releases it.
        dispatch::TimerSource* cancel = nullptr;
        {
            auto held = std::make_shared<Owner>();
            held->timer = dispatch::Queue::main()->makeTimer(false);
            // Capturing held closes a cycle: the owner holds the timer, the timer its handler, and
            // the handler the owner. Once the block ends, nothing else keeps them alive.
            held->timer->setEventHandler([held, fromItsHandler, this] {
                ++held->fired;
                if (fromItsHandler) {
                    held->timer->cancel();
                    // This still reads the captured this after the cancel, so the running
                    // handler's captures have to last until it returns.
                    done();
                }
            });
            held->timer->schedule(dispatch::after(1ms), 1ms, 0ms);
            held->timer->resume();
            owner = held;
            timer = held->timer;
            cancel = held->timer.get();
        }
        // Shows that the cycle does keep the owner alive, which also means that the plain pointer
        // is still valid for the cancel below.
        ASSERT_FALSE(owner.expired());
        if (fromItsHandler) {
            runUntilDone();
        } else {
            // The loop has not run in this case, so the timer is cancelled before its handler has
            // ever been called.
            cancel->cancel();
        }
        EXPECT_TRUE(owner.expired());
        EXPECT_TRUE(timer.expired());
    }
}

TEST_F(QtDispatcherTest, OtherQueuesAreSerialQueuesOfTheirOwn) {
    auto queue = dispatch::Queue::make("elsewhere", dispatch::QualityOfService::utility);
    EXPECT_EQ(queue->label(), "elsewhere");
    std::atomic<bool> mainCurrentThere{true};
    std::atomic<bool> queueCurrentThere{false};
    queue->async([&] {
        mainCurrentThere = dispatch::Queue::main()->isCurrent();
        queueCurrentThere = queue->isCurrent();
        // Ending the loop through the main queue makes the quit happen inside the running loop,
        // even if this work finishes before runUntilDone() has started it.
        dispatch::Queue::main()->async([this] { done(); });
    });
    runUntilDone();
    EXPECT_FALSE(mainCurrentThere);
    EXPECT_TRUE(queueCurrentThere);
}

TEST(QtDispatcher, WorkWaitingWhenTheDispatcherGoesIsDropped) {
    bool ran = false;
    // Declared outside the block so that the queue outlives its dispatcher and can still be posted
    // to afterwards.
    std::shared_ptr<dispatch::Queue> main;
    {
        dispatch::QtDispatcher dispatcher;
        main = dispatcher.mainQueue();
        main->async([&] { ran = true; });
        main->asyncAfter(dispatch::Time::zero(), [&] { ran = true; });
    }
    // Posting to a queue whose dispatcher is gone must be harmless and must not run the work
    // either.
    main->async([&] { ran = true; });
    // Pending events get two passes, so work that needed a second round to surface would still be
    // noticed.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace

}  // namespace holvane
