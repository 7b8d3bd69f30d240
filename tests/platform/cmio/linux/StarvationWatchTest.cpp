#include "platform/cmio/linux/StarvationWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using Verdict = cmio::StarvationWatch::Verdict;
constexpr uint64_t ms = 1'000'000;
constexpr uint64_t tick = 33 * ms;

// Three buffers a, b, c; the pool's ticks every 33 ms from 1 s on.
struct Pool {
    int a = 0, b = 0, c = 0;
    cmio::StarvationWatch watch{{.dryNs = 250 * ms, .heldNs = 2000 * ms}};
    uint64_t now = 1000 * ms;

    Pool() {
        for (const void* buffer : {&a, &b, &c}) {
            watch.added(buffer);
        }
    }
    void send(const void* buffer) {
        now += tick;
        watch.dequeued(buffer, now);
        watch.queued(buffer, now);
    }
    // The verdicts of this many ticks in a row that find no buffer.
    std::vector<Verdict> miss(int ticks) {
        std::vector<Verdict> verdicts;
        for (int i = 0; i < ticks; ++i) {
            now += tick;
            verdicts.push_back(watch.missed(now));
        }
        return verdicts;
    }
};

// How many missing ticks in a row pass before the one verdict that says starved.
int ticksUntilStarved(const std::vector<Verdict>& verdicts) {
    int starved = -1;
    for (int i = 0; i < static_cast<int>(verdicts.size()); ++i) {
        if (verdicts[i] != Verdict::enough) {
            EXPECT_EQ(starved, -1) << "starved said twice";
            starved = i;
        }
    }
    return starved;
}

TEST(StarvationWatchTest, AShortRunWithoutBuffersIsNoStarvationButAQuarterSecondIs) {
    Pool pool;
    pool.send(&pool.a);
    pool.send(&pool.b);
    // A slow consumer: a few ticks without a buffer, then one comes back.
    EXPECT_EQ(ticksUntilStarved(pool.miss(5)), -1);
    pool.send(&pool.a);
    // The run starts again from the buffer found: the 8th missing tick is 264 ms into it.
    const auto verdicts = pool.miss(20);
    EXPECT_EQ(ticksUntilStarved(verdicts), 8);
    EXPECT_EQ(verdicts[8], Verdict::dry);
    EXPECT_EQ(pool.watch.takeFigures().longestDryNs, 5 * tick);
}

TEST(StarvationWatchTest, AMissingTickWhileABufferHasBeenAwayTooLongIsStarvation) {
    Pool pool;
    pool.send(&pool.c);  // c never comes back: its consumer died with it.
    for (int i = 0; i < 59; ++i) {
        pool.send(i % 2 == 0 ? &pool.a : &pool.b);
    }
    // c has been away for 59 ticks (1947 ms): a missing tick is still a slow consumer.
    EXPECT_EQ(pool.miss(1), std::vector<Verdict>{Verdict::enough});
    pool.send(&pool.a);
    pool.send(&pool.b);
    EXPECT_EQ(pool.miss(1), std::vector<Verdict>{Verdict::bufferKept});
    EXPECT_GE(pool.watch.longestAway(pool.now), 2000 * ms);
    // The longest hold of a buffer that came back is a healthy consumer's figure: b, queued
    // before the missing tick, back four ticks later.
    EXPECT_EQ(pool.watch.takeFigures().longestHeldNs, 4 * tick);
    EXPECT_EQ(pool.watch.takeFigures().longestHeldNs, 0u);
}

TEST(StarvationWatchTest, APoolMadeAnewIsNotMadeAnewAgainButOneThatStaysDryIsSaidToOnce) {
    Pool pool;
    pool.send(&pool.a);
    ASSERT_EQ(ticksUntilStarved(pool.miss(9)), 8);
    pool.watch.renewed(pool.now);
    // Still nothing for most of a second: saying so again would only renegotiate again.
    EXPECT_EQ(ticksUntilStarved(pool.miss(30)), -1);
    // A whole second: the new pool is no better, once.
    const auto verdicts = pool.miss(60);
    EXPECT_EQ(ticksUntilStarved(verdicts), 0);
    EXPECT_EQ(verdicts[0], Verdict::stillDry);
    // A buffer found ends it all: the next dry run is starvation again.
    pool.send(&pool.b);
    EXPECT_EQ(ticksUntilStarved(pool.miss(10)), 8);
}

TEST(StarvationWatchTest, ABufferALeaverHeldThatDoesNotComeRoundIsLostBeforeAnyTickMisses) {
    // Left with c: a and b go round, each once per two ticks; c, in a living consumer's hands
    // when another consumer left, comes back after a few.
    Pool kept;
    kept.send(&kept.c);
    kept.watch.consumerLeft();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(kept.watch.dequeued(i % 2 == 0 ? &kept.a : &kept.b, kept.now += tick),
                  Verdict::enough);
    }
    EXPECT_EQ(kept.watch.dequeued(&kept.c, kept.now += tick), Verdict::enough);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(kept.watch.dequeued(&kept.a, kept.now += tick), Verdict::enough);
    }

    // b and c left with the consumer: once every buffer could have come round, they are lost,
    // said once.
    Pool lost;
    lost.send(&lost.b);
    lost.send(&lost.c);
    lost.watch.consumerLeft();
    std::vector<Verdict> verdicts;
    for (int i = 0; i < 20; ++i) {
        verdicts.push_back(lost.watch.dequeued(&lost.a, lost.now += tick));
    }
    EXPECT_EQ(ticksUntilStarved(verdicts), 7) << "three buffers and four more dequeues";
    EXPECT_EQ(verdicts[7], Verdict::takenByLeaver);
}

TEST(StarvationWatchTest, ConsumersThatLeaveFasterThanThePoolComesRoundDoNotHideALostBuffer) {
    // c goes with the first leaver; others leave every three ticks after it, each while a and b
    // are still with the consumers that stay, which give them back on the next round.
    Pool pool;
    pool.send(&pool.c);
    pool.watch.consumerLeft();
    std::vector<Verdict> verdicts;
    for (int i = 0; i < 20; ++i) {
        const void* buffer = i % 2 == 0 ? &pool.a : &pool.b;
        verdicts.push_back(pool.watch.dequeued(buffer, pool.now += tick));
        pool.watch.queued(buffer, pool.now);
        if (verdicts.back() != Verdict::enough) {
            pool.watch.renewed(pool.now);  // as the camera does on the verdict
        }
        if (i % 3 == 2) {
            pool.watch.consumerLeft();
        }
    }
    EXPECT_EQ(ticksUntilStarved(verdicts), 7)
        << "judged from the first departure each was away for";
    EXPECT_EQ(verdicts[7], Verdict::takenByLeaver);
}

TEST(StarvationWatchTest, ThePoolIsMadeAnewOnlyOnceTooFewBuffersAreLeftToServe) {
    // Eight buffers; consumers die one after another, each with the buffer it was reading.
    std::vector<int> buffers(8);
    cmio::StarvationWatch watch;
    for (const auto& buffer : buffers) {
        watch.added(&buffer);
    }
    uint64_t now = 1000 * ms;
    std::size_t alive = buffers.size();
    std::vector<Verdict> verdicts;
    for (int death = 0; death < 3; ++death) {
        // The one it takes is the last one sent; the living buffers go round in between.
        --alive;
        watch.dequeued(&buffers[alive], now += tick);
        watch.queued(&buffers[alive], now);
        watch.consumerLeft();
        for (int i = 0; i < 16; ++i) {
            const void* buffer = &buffers[static_cast<std::size_t>(i) % alive];
            verdicts.push_back(watch.dequeued(buffer, now += tick));
            watch.queued(buffer, now);
        }
        if (death < 2) {
            EXPECT_EQ(ticksUntilStarved(verdicts), -1) << (death + 1) << " lost of 8";
        }
    }
    // Three lost, more than a quarter: once the third could have come round (eight buffers and
    // four more dequeues), the verdict, once.
    const int starved = ticksUntilStarved(verdicts);
    EXPECT_EQ(starved, 2 * 16 + 12);
    ASSERT_GE(starved, 0);
    EXPECT_EQ(verdicts[static_cast<std::size_t>(starved)], Verdict::takenByLeaver);
}

TEST(StarvationWatchTest, ALeaversBufferIsGivenBackWhereItCanBeAndThePoolMadeAnewWhereNot) {
    // Eight buffers; three consumers die one after another, each with the buffer it was reading,
    // and the giver can free every one of them, or none.
    for (const bool canGiveBack : {true, false}) {
        SCOPED_TRACE(canGiveBack ? "given back" : "cannot be given back");
        std::vector<int> buffers(8);
        std::vector<const void*> asked;
        cmio::StarvationWatch watch({}, [&](const void* buffer) {
            asked.push_back(buffer);
            return canGiveBack;
        });
        for (const auto& buffer : buffers) {
            watch.added(&buffer);
        }
        uint64_t now = 1000 * ms;
        std::vector<Verdict> verdicts;
        for (std::size_t death = 0; death < 3; ++death) {
            const void* taken = &buffers[7 - death];
            watch.dequeued(taken, now += tick);
            watch.queued(taken, now);
            watch.consumerLeft();
            for (std::size_t i = 0; i < 16; ++i) {
                const void* buffer = &buffers[i % 5];
                verdicts.push_back(watch.dequeued(buffer, now += tick));
                watch.queued(buffer, now);
            }
        }
        const std::vector<const void*> taken{&buffers[7], &buffers[6], &buffers[5]};
        EXPECT_EQ(asked, taken) << "each taken buffer is asked for once, once judged";
        const auto givenBack = std::count(verdicts.begin(), verdicts.end(), Verdict::givenBack);
        const auto renewals = std::count(verdicts.begin(), verdicts.end(), Verdict::takenByLeaver);
        EXPECT_EQ(givenBack, canGiveBack ? 3 : 0);
        EXPECT_EQ(renewals, canGiveBack ? 0 : 1);
        // A buffer given back is free: a tick that finds none later is no kept buffer's fault.
        EXPECT_EQ(watch.longestAway(now) < 16 * tick, canGiveBack);
    }
}

TEST(StarvationWatchTest, BuffersOfAnEarlierPoolCountForNothing) {
    Pool pool;
    pool.send(&pool.c);
    pool.watch.removed(&pool.c);
    pool.now += 5000 * ms;
    EXPECT_EQ(pool.watch.longestAway(pool.now), 0u);
    EXPECT_EQ(pool.miss(1), std::vector<Verdict>{Verdict::enough});
}

}  // namespace
