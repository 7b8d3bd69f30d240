/*
 * Checks the logic that places camera arrivals on a fixed grid of output slots. The first usable
 * arrival fixes the origin of the grid; after that recordArrival notes new frames, and nextSlot
 * turns a timer reading into the nearest slot, or into nothing when the camera has stalled or the
 * slot was already released. Each released slot also feeds a window of about one second, whose
 * share of repeated frames decides whether the camera counts as slow. The tests pass host times in
 * by hand, so no clock or queue is involved, and an arrival has to be recorded before the tick
 * that should use it.
 */
#include "extension/capture/FrameCadence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>

namespace holvane {

namespace {

using cm::Time;

// Nanosecond readings, the timescale used for the host times in these tests.
Time ns(int64_t nanoseconds) {
    return Time::make(nanoseconds, 1000000000);
}

// Host time of the first arrival in the tests: any positive reading serves.
constexpr int64_t originNs = 5000000000;

// Nanoseconds from origin to the start of slot `slot` at `milliFPS`, rounded to the nearest ns.
int64_t slotOffsetNs(int64_t slot, int64_t milliFPS) {
    // Adds half the divisor before dividing, with both sides doubled to stay in integers. At
    // 30000, slot 1 gives 2000000030000 / 60000 = 33333333 ns and slot 2 gives 66666667 ns.
    return (slot * 1000 * 1000000000 * 2 + milliFPS) / (2 * milliFPS);
}

TEST(FrameCadenceTest, StartsEmptyWithThePeriodOfTheRate) {
    const FrameCadence cadence(29970);
    EXPECT_TRUE(identical(cadence.period, Time::make(1000, 29970)));
    EXPECT_EQ(cadence.origin, std::nullopt);
    // -1 stands for no slot released yet, so slot 0 still counts as a later slot.
    EXPECT_EQ(cadence.lastSlot, -1);
    EXPECT_EQ(cadence.lastArrival, std::nullopt);
    EXPECT_FALSE(cadence.hasNewFrame);
    EXPECT_EQ(cadence.repeats, 0);
    EXPECT_EQ(cadence.window, 0);
    EXPECT_FALSE(cadence.slowed);
}

TEST(FrameCadenceTest, FirstSlotIsAtTheFirstArrival) {
    FrameCadence cadence(30000);
    cadence.recordArrival(ns(originNs));
    const auto slot = cadence.nextSlot(ns(originNs));
    ASSERT_TRUE(slot.has_value());
    EXPECT_TRUE(identical(slot->time, ns(originNs)));
    EXPECT_FALSE(slot->discontinuity);
    EXPECT_FALSE(slot->slowed);
    EXPECT_EQ(cadence.lastSlot, 0);
    EXPECT_EQ(cadence.repeats, 0);
    // The window counts released slots, and releasing this one has also used up the new frame.
    EXPECT_EQ(cadence.window, 1);
    EXPECT_FALSE(cadence.hasNewFrame);
}

// Readings that are invalid, negative, infinite or indefinite, or that have a timescale of 0, must
// leave the cadence untouched, since the first accepted one fixes the origin for good.
TEST(FrameCadenceTest, RecordArrivalIgnoresUnusableReadings) {
    FrameCadence cadence(30000);
    for (const Time& reading :
         {Time::invalid(), ns(-1), Time::positiveInfinityTime(), Time::negativeInfinityTime(),
          Time::indefiniteTime(), Time{1, 0, Time::valid, 0}}) {
        cadence.recordArrival(reading);
    }
    // Comparing with a fresh cadence covers the whole state, not just the origin.
    EXPECT_EQ(cadence, FrameCadence(30000));

    // Zero is the lowest reading accepted.
    cadence.recordArrival(Time::zero());
    EXPECT_EQ(cadence.origin, Time::zero());
    cadence.recordArrival(ns(40000000));
    EXPECT_EQ(cadence.origin, Time::zero()) << "later arrivals never move the grid";
    EXPECT_EQ(cadence.lastArrival, ns(40000000));
    EXPECT_TRUE(cadence.hasNewFrame);
}

// The elapsed time is rounded twice: first to thousandths of a slot, then to the nearest slot with
// the half going to the later one. At 30 fps, 16.65 ms is 499.5 thousandths, which becomes 500 and
// so slot 1, although it lies just short of half a slot. 16.649 ms is 499.47, becomes 499 and
// stays in slot 0.
TEST(FrameCadenceTest, TickPicksTheNearestSlot) {
    const struct {
        const char* name;
        int64_t milliFPS;
        int64_t offsetNs;
        int64_t slot;
    } cases[] = {
        {"49.9 ms is 1497 thousandths", 30000, 49900000, 1},
        {"50 ms is half-way: the later slot", 30000, 50000000, 2},
        {"16.65 ms rounds up to 500 thousandths", 30000, 16650000, 1},
        {"16.649 ms is 499 thousandths", 30000, 16649000, 0},
        {"one slot of 29.97", 29970, slotOffsetNs(1, 29970), 1},
        {"499.44 thousandths of a slot of 120", 120000, 4162000, 0},
        {"499.92 thousandths of a slot of 120", 120000, 4166000, 1},
        {"six slots of 5", 5000, 1200000000 - 90000000, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameCadence cadence(c.milliFPS);
        cadence.recordArrival(ns(originNs));
        cadence.recordArrival(ns(originNs + c.offsetNs));  // keeps the cadence from stalling
        const auto slot = cadence.nextSlot(ns(originNs + c.offsetNs));
        ASSERT_TRUE(slot.has_value());
        EXPECT_EQ(cadence.lastSlot, c.slot);
        // The released time is the start of the slot on the grid, not the time of the tick.
        EXPECT_EQ(slot->time, ns(originNs + slotOffsetNs(c.slot, c.milliFPS)));
        EXPECT_EQ(slot->time.timescale, FrameCadence::slotTimeScale);
        // This is the first release, so landing beyond slot 0 means that earlier slots were
        // skipped, and the slot is marked.
        EXPECT_EQ(slot->discontinuity, c.slot > 0);
    }
}

// Times of different epochs cannot be compared, so slot times have to carry the epoch of the
// arrival that set the origin.
TEST(FrameCadenceTest, GridStaysOnTheHostClocksEpoch) {
    Time first = ns(originNs);
    first.epoch = 3;
    Time later = ns(originNs + slotOffsetNs(2, 30000));
    later.epoch = 3;
    FrameCadence cadence(30000);
    cadence.recordArrival(first);
    cadence.recordArrival(later);
    const auto slot = cadence.nextSlot(later);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(slot->time, later);
    EXPECT_EQ(slot->time.epoch, 3);
}

TEST(FrameCadenceTest, SecondTickInTheSameSlotChangesNothing) {
    FrameCadence cadence(30000);
    cadence.recordArrival(ns(originNs));
    // 33 ms is 990 thousandths of a slot, which is nearest to slot 1. The later tick at 45 ms is
    // 1350 thousandths, so it falls in slot 1 again.
    ASSERT_TRUE(cadence.nextSlot(ns(originNs + 33000000)).has_value());  // slot 1
    cadence.recordArrival(ns(originNs + 40000000));
    const FrameCadence before = cadence;
    EXPECT_EQ(cadence.nextSlot(ns(originNs + 45000000)), std::nullopt);
    EXPECT_EQ(cadence, before);
    // The frame recorded at 40 ms is still waiting: a tick that releases nothing must not use it
    // up.
    EXPECT_TRUE(cadence.hasNewFrame);
    EXPECT_EQ(cadence.nextSlot(ns(originNs)), std::nullopt)
        << "an earlier slot is never re-released";
    EXPECT_EQ(cadence, before);
}

TEST(FrameCadenceTest, SkippedSlotsAreCountedNowhere) {
    FrameCadence cadence(30000);
    // Ticks exactly at the start of a slot, with a frame arriving at the same instant when asked
    // for.
    auto tick = [&](int64_t slot, bool newFrame) {
        const Time now = ns(originNs + slotOffsetNs(slot, 30000));
        if (newFrame) {
            cadence.recordArrival(now);
        }
        return cadence.nextSlot(now);
    };
    for (int64_t slot : {0, 1, 2, 3, 4}) {
        ASSERT_TRUE(tick(slot, slot != 3).has_value());
    }
    EXPECT_EQ(cadence.window, 5);
    EXPECT_EQ(cadence.repeats, 1);
    // Slot 5 gets no tick. The window goes from 5 to 6 and the repeats from 1 to 2, both on
    // account of slot 6 alone; the gap shows only in the discontinuity mark.
    const auto sixth = tick(6, false);
    ASSERT_TRUE(sixth.has_value());
    EXPECT_TRUE(sixth->discontinuity);
    EXPECT_EQ(cadence.lastSlot, 6);
    EXPECT_EQ(cadence.window, 6);
    EXPECT_EQ(cadence.repeats, 2);
    const auto seventh = tick(7, true);
    ASSERT_TRUE(seventh.has_value());
    EXPECT_FALSE(seventh->discontinuity);
}

// At 10 fps a slot lasts 100 ms, so two and a half make 250 ms. At 12 fps they make about 208 ms,
// and the floor of 220 ms applies.
TEST(FrameCadenceTest, StallLimitIsTwoAndAHalfSlotsButAtLeast220Milliseconds) {
    const struct {
        int64_t milliFPS;
        int64_t limitNs;
    } cases[] = {
        {120000, 220000000}, {30000, 220000000}, {12000, 220000000},
        {10000, 250000000},  {5000, 500000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.milliFPS);
        FrameCadence cadence(c.milliFPS);
        cadence.recordArrival(ns(originNs));
        EXPECT_FALSE(cadence.isStalled(ns(originNs)));
        EXPECT_FALSE(cadence.isStalled(ns(originNs + c.limitNs))) << "a gap equal to the limit";
        EXPECT_TRUE(cadence.isStalled(ns(originNs + c.limitNs + 1)));
        // A stalled tick releases nothing and leaves lastSlot alone, so the grid is not used up
        // while the camera is silent.
        EXPECT_EQ(cadence.nextSlot(ns(originNs + c.limitNs + 1)), std::nullopt);
        EXPECT_EQ(cadence.lastSlot, -1);
    }
}

TEST(FrameCadenceTest, UnusableReadingsStall) {
    // With no arrival there is nothing to measure a gap from, and that counts as stalled.
    FrameCadence empty(30000);
    EXPECT_TRUE(empty.isStalled(ns(originNs)));
    EXPECT_EQ(empty.nextSlot(ns(originNs)), std::nullopt);

    FrameCadence cadence(30000);
    cadence.recordArrival(ns(originNs));
    // One nanosecond later by value, but in another epoch, so it gives no usable gap.
    Time otherEpoch = ns(originNs + 1);
    otherEpoch.epoch = 1;
    for (const Time& reading : {ns(originNs - 1), Time::invalid(), Time::positiveInfinityTime(),
                                Time::indefiniteTime(), otherEpoch}) {
        SCOPED_TRACE(testing::PrintToString(reading));
        EXPECT_TRUE(cadence.isStalled(reading));
        EXPECT_EQ(cadence.nextSlot(reading), std::nullopt);
    }
    EXPECT_EQ(cadence.lastSlot, -1);
}

TEST(FrameCadenceTest, ElapsedTimeNearTheLimitOfItsValueGivesNoSlot) {
    // Rounding the elapsed time to the nearest slot would overflow 64 bits.
    FrameCadence cadence(30000);
    cadence.recordArrival(Time::zero());
    const Time far = Time::make(std::numeric_limits<int64_t>::max() - 500, 30000);
    // Recording the same instant as an arrival makes the gap zero. The missing slot is then due to
    // the size of the elapsed time and not to a stall.
    cadence.recordArrival(far);
    EXPECT_FALSE(cadence.isStalled(far));
    EXPECT_EQ(cadence.nextSlot(far), std::nullopt);
    EXPECT_EQ(cadence.lastSlot, -1);
}

// Releases `slots` consecutive slots at `milliFPS`, with a new frame before every slot except
// those whose index is in the repeat set (slot 0 always has its frame).
template <size_t N>
FrameCadence releaseSlots(int64_t milliFPS, int64_t slots, const int64_t (&repeated)[N]) {
    FrameCadence cadence(milliFPS);
    for (int64_t slot = 0; slot < slots; ++slot) {
        const Time tick = ns(originNs + slotOffsetNs(slot, milliFPS));
        bool repeat = false;
        // An index of -1 matches no slot, which lets callers pad a fixed-size list. Keep runs of
        // repeats shorter than the stall limit, or nextSlot releases nothing and the expectation
        // below fails.
        for (int64_t r : repeated) {
            repeat = repeat || r == slot;
        }
        if (!repeat) {
            cadence.recordArrival(tick);
        }
        EXPECT_TRUE(cadence.nextSlot(tick).has_value()) << "slot " << slot;
    }
    return cadence;
}

// A window is slow when its repeats times 12 reach its slots. Of 30 slots, 3 repeats give 36 and
// count as slow, while 2 give 24 and do not. Closing the window sets both counts back to 0.
TEST(FrameCadenceTest, WindowOfOneSecondJudgesOneRepeatInTwelve) {
    const struct {
        const char* name;
        int64_t milliFPS;
        int64_t slots;
        bool slowed;
        int64_t window;
    } cases[] = {
        {"30 fps, 3 repeats in 30", 30000, 30, true, 0},
        {"30 fps, window still open at 29", 30000, 29, false, 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameCadence cadence = releaseSlots(c.milliFPS, c.slots, {5, 6, 7});
        EXPECT_EQ(cadence.slowed, c.slowed);
        EXPECT_EQ(cadence.window, c.window);
    }

    const FrameCadence two = releaseSlots(30000, 30, {5, 6});
    EXPECT_FALSE(two.slowed);
    EXPECT_EQ(two.repeats, 0);
    EXPECT_EQ(two.window, 0);
    // Where the repeats fall does not matter, and the repeat in slot 29, which closes the window,
    // still counts towards it.
    const FrameCadence three = releaseSlots(30000, 30, {1, 2, 29});
    EXPECT_TRUE(three.slowed);
    EXPECT_EQ(three.repeats, 0);
}

// The window closes with the first slot that brings it to a full second. At 29.97 fps, 29 slots
// last about 0.968 s and 30 last about 1.001 s, so it takes 30.
TEST(FrameCadenceTest, WindowLengthAndThresholdFollowTheRate) {
    const struct {
        int64_t milliFPS;
        int64_t slotsPerWindow;
        int64_t repeatsToSlow;
    } cases[] = {{60000, 60, 5},
                 {25000, 25, 3},
                 {5000, 5, 1},
                 {29970, 30, 3},
                 {120000, 120, 10},
                 // 49 × (1000 / 49000) is just below 1.0 in doubles: the window needs a 50th slot.
                 {49000, 50, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.milliFPS);
        // Repeats at the last slots of the window, so the verdict depends on the count alone.
        int64_t atThreshold[16] = {};
        int64_t belowThreshold[16] = {};
        for (int64_t i = 0; i < 16; ++i) {
            // For 25 fps this gives 24, 23, 22 and then -1, and the list below stops at 24, 23.
            // The 16 places must cover the largest threshold in the table, which is 10.
            atThreshold[i] = i < c.repeatsToSlow ? c.slotsPerWindow - 1 - i : -1;
            belowThreshold[i] = i < c.repeatsToSlow - 1 ? c.slotsPerWindow - 1 - i : -1;
        }
        const FrameCadence open = releaseSlots(c.milliFPS, c.slotsPerWindow - 1, atThreshold);
        EXPECT_EQ(open.window, c.slotsPerWindow - 1);
        EXPECT_FALSE(open.slowed);
        const FrameCadence slowed = releaseSlots(c.milliFPS, c.slotsPerWindow, atThreshold);
        EXPECT_EQ(slowed.window, 0);
        EXPECT_TRUE(slowed.slowed);
        // One repeat fewer over the same full window must leave the verdict steady, which pins the
        // threshold from below.
        const FrameCadence steady = releaseSlots(c.milliFPS, c.slotsPerWindow, belowThreshold);
        EXPECT_FALSE(steady.slowed);
    }
}

TEST(FrameCadenceTest, VerdictChangesOnlyWhenAWindowClosesAndTravelsWithThatSlot) {
    // Three repeats in the first second, two in the second.
    const int64_t repeated[] = {5, 6, 7, 35, 36};
    FrameCadence cadence(30000);
    for (int64_t slot = 0; slot < 60; ++slot) {
        SCOPED_TRACE(slot);
        const Time tick = ns(originNs + slotOffsetNs(slot, 30000));
        if (std::find(std::begin(repeated), std::end(repeated), slot) == std::end(repeated)) {
            cadence.recordArrival(tick);
        }
        const auto released = cadence.nextSlot(tick);
        // The verdict holds between closings: slots 29 to 58 carry the first window's result even
        // though the second window is already counting.
        ASSERT_TRUE(released.has_value());
        // Slot 29 closes the first window as slowed, slot 59 the second as steady.
        EXPECT_EQ(released->slowed, slot >= 29 && slot < 59);
    }
}

// A camera delivering `cameraMilliFPS` into a 30 fps output with the timer ticking on time:
// the verdict after two seconds.
bool slowedAfterTwoSeconds(int64_t cameraMilliFPS) {
    FrameCadence cadence(30000);
    int64_t nextFrame = 0;
    bool verdict = false;
    for (int64_t slot = 0; slot < 60; ++slot) {
        // A late tick still belongs to its slot, as 1 ms is only 30 thousandths of a slot at 30
        // fps.
        const int64_t tickNs = slotOffsetNs(slot, 30000) + 1000000;  // 1 ms late
        // Hands over the frames the camera has made up to this tick, so a slot for which none came
        // becomes a repeat.
        while (slotOffsetNs(nextFrame, cameraMilliFPS) <= tickNs) {
            cadence.recordArrival(ns(originNs + slotOffsetNs(nextFrame, cameraMilliFPS)));
            ++nextFrame;
        }
        const auto released = cadence.nextSlot(ns(originNs + tickNs));
        EXPECT_TRUE(released.has_value());
        if (released) {
            verdict = released->slowed;
        }
    }
    // Slot 59 closes the second window, so this is the judgement on slots 30 to 59.
    return verdict;
}

// Over 30 slots a 27 fps camera leaves 3 without a new frame, and 3 times 12 is 36, which reaches
// 30. At 28 fps there are 2, and 24 does not.
TEST(FrameCadenceTest, CameraAt27FpsIsSlowAt28IsNot) {
    EXPECT_TRUE(slowedAfterTwoSeconds(27000));
    EXPECT_FALSE(slowedAfterTwoSeconds(28000));
    EXPECT_FALSE(slowedAfterTwoSeconds(30000));
}

}  // namespace

}  // namespace holvane
