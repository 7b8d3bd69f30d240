#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "extension/core/StreamStatistics.h"

namespace holvane {

using namespace std::chrono_literals;

TEST(StreamStatistics, CountsWhatTheFramePathDid) {
    StreamStatistics statistics;
    statistics.frameSent(false, true);
    statistics.frameSent(true, false);
    statistics.frameSent(true, true);
    statistics.frameSent(false, false);
    statistics.cameraDropped();
    statistics.cameraDropped();

    const auto counts = statistics.snapshot(10s);
    EXPECT_EQ(counts.framesSent, 4u);
    EXPECT_EQ(counts.repeats, 2u);
    EXPECT_EQ(counts.discontinuities, 2u);
    EXPECT_EQ(counts.cameraDrops, 2u);
    EXPECT_EQ(counts.ticks, 0u);
    EXPECT_EQ(counts.lateMax, 0ns);
}

// The percentiles come from quarter-octave buckets: each lies in the bucket of the true value,
// never above the largest lateness seen.
TEST(StreamStatistics, LatenessPercentilesOverTheTicks) {
    struct Case {
        const char* name;
        int fast;  // ticks 100 µs late
        int slow;  // ticks 20 ms late
        std::chrono::nanoseconds p50;
        std::chrono::nanoseconds p99;
    };
    for (const auto& c : {Case{"all fast", 1000, 0, 100us, 100us},
                          Case{"one in a hundred slow", 990, 10, 100us, 100us},
                          Case{"two in a hundred slow", 980, 20, 100us, 20ms},
                          Case{"most slow", 100, 900, 20ms, 20ms}}) {
        StreamStatistics statistics;
        for (int i = 0; i < c.fast + c.slow; ++i) {
            // Spread over 50 s: all within the last minute.
            const auto at = 1000s + std::chrono::milliseconds(i * 50);
            statistics.tickRan(i < c.fast ? 100us : 20ms, at);
        }
        const auto counts = statistics.snapshot(1050s);
        EXPECT_EQ(counts.ticks, static_cast<uint64_t>(c.fast + c.slow)) << c.name;
        EXPECT_GE(counts.lateP50, c.p50) << c.name;
        EXPECT_LE(counts.lateP50, c.p50 * 119 / 100) << c.name;
        EXPECT_GE(counts.lateP99, c.p99) << c.name;
        EXPECT_LE(counts.lateP99, c.p99 * 119 / 100) << c.name;
        EXPECT_EQ(counts.lateMax, c.slow > 0 ? 20ms : 100us) << c.name;
    }
}

// Only the last minute counts: a second's slot that the ring comes round to again forgets what
// it held, and a reading a minute on sees none of it.
TEST(StreamStatistics, LatenessForgetsWhatIsOlderThanAMinute) {
    StreamStatistics statistics;
    statistics.tickRan(30ms, 100s);
    statistics.tickRan(1ms, 130s);
    EXPECT_EQ(statistics.snapshot(130s).lateMax, 30ms);
    EXPECT_EQ(statistics.snapshot(159s).lateMax, 30ms);
    EXPECT_EQ(statistics.snapshot(160s).lateMax, 1ms);
    EXPECT_EQ(statistics.snapshot(160s).ticks, 1u);

    // 160 s lands in the slot 100 s had: that tick is gone from it.
    statistics.tickRan(2ms, 160s + 500ms);
    const auto counts = statistics.snapshot(161s);
    EXPECT_EQ(counts.ticks, 2u);
    EXPECT_EQ(counts.lateMax, 2ms);
    EXPECT_EQ(statistics.snapshot(300s).ticks, 0u);

    // A tick that ran early is on time.
    statistics.tickRan(-3ms, 400s);
    EXPECT_EQ(statistics.snapshot(400s).lateMax, 0ns);
}

// One queue counts while another reads; the sanitizer build checks that nothing races.
TEST(StreamStatistics, ReadsWhileTheFramePathCounts) {
    StreamStatistics statistics;
    std::atomic<bool> done{false};
    std::thread counter([&] {
        for (int i = 0; i < 20000; ++i) {
            statistics.frameSent(i % 3 == 0, false);
            statistics.tickRan(std::chrono::microseconds(i % 500), std::chrono::milliseconds(i));
        }
        done = true;
    });
    uint64_t last = 0;
    while (!done) {
        const auto counts = statistics.snapshot(20s);
        EXPECT_GE(counts.framesSent, last);
        last = counts.framesSent;
    }
    counter.join();
    EXPECT_EQ(statistics.snapshot(20s).framesSent, 20000u);
}

}  // namespace holvane
