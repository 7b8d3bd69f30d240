/*
 * Checks that a SimulatedEnvironment puts its services in place for the whole process while it
 * lives and takes them away when it is destroyed. While it is installed, dispatch::now,
 * cm::HostClock and queues from Queue::make follow one virtual clock, so a test moves time with
 * advance instead of waiting. Services passed in are kept, and a camera service left out is filled
 * from the environment's own.
 */
#include "tests/support/SimulatedEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/cm/HostClock.h"
#include "platform/dispatch/Queue.h"

namespace {

using namespace std::chrono_literals;

TEST(SimulatedEnvironment, InstallsTheSchedulerWhoseTimeTheHostClockReads) {
    ASSERT_FALSE(platform::Environment::installed());
    {
        SimulatedEnvironment env;
        EXPECT_EQ(platform::Environment::current().dispatcher, env.schedulerPointer());
        EXPECT_EQ(platform::Environment::current().cameraService, env.cameraHost());

        dispatch::Time seenAt{-1};
        auto queue = dispatch::Queue::make("q", dispatch::QualityOfService::utility);
        // The deadline is an absolute time taken from the virtual clock, here 0 + 70 ms, so
        // advancing by the same 70 ms just reaches it.
        queue->asyncAfter(dispatch::after(70ms), [&] { seenAt = dispatch::now(); });
        env.scheduler().advance(70ms);

        EXPECT_EQ(seenAt, dispatch::Time{70ms});
        const cm::Time host = cm::HostClock::current();
        EXPECT_TRUE(host.isValid());
        // 70 ms at a timescale of a thousand million ticks a second is 70,000,000 ticks.
        EXPECT_EQ(host.value, 70'000'000);
        EXPECT_EQ(host.timescale, 1'000'000'000);
    }
    EXPECT_FALSE(platform::Environment::installed());
}

TEST(SimulatedEnvironment, KeepsTheServicesTheTestPassesIn) {
    auto outside = dispatch::VirtualScheduler::make(dispatch::Time{9s});
    platform::Services services;
    services.dispatcher = outside;
    SimulatedEnvironment env{services};

    EXPECT_EQ(platform::Environment::current().dispatcher, outside);
    EXPECT_EQ(platform::Environment::current().cameraService, env.cameraHost());
    EXPECT_EQ(env.services().dispatcher, outside);
    EXPECT_EQ(cm::HostClock::current().value, std::chrono::nanoseconds(9s).count());
}

TEST(SimulatedEnvironment, StartsAtTheOriginItIsGiven) {
    SimulatedEnvironment env{{}, dispatch::Time{1h}};
    EXPECT_EQ(dispatch::now(), dispatch::Time{1h});
    EXPECT_EQ(cm::HostClock::current().value, std::chrono::nanoseconds(1h).count());
}

// What a test leaves waiting is dropped, not run, and dropped while the services are still
// there: releasing an item's captures may reach the main queue.
TEST(SimulatedEnvironment, DropsWaitingWorkWhileStillInstalled) {
    struct ReachesMainOnRelease {
        bool* reached;
        ~ReachesMainOnRelease() { *reached = platform::Environment::installed(); }
    };
    bool ran = false;
    bool installedOnRelease = false;
    {
        SimulatedEnvironment env;
        auto probe = std::make_shared<ReachesMainOnRelease>(&installedOnRelease);
        // The closure shares the probe, and the local pointer goes before env does, so the waiting
        // item is the last owner and the destructor runs only when env drops it.
        dispatch::Queue::main()->asyncAfter(dispatch::after(1s), [&ran, probe] { ran = true; });
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(installedOnRelease);
}

}  // namespace
