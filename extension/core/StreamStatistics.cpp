/*
 * Counts a stream's frames and keeps the lateness of its pacing ticks as one small histogram per
 * second, in a ring. tickRan() finds the slot for the current second and empties it first if it
 * holds another one. snapshot() adds up the slots young enough to count and reads the percentiles
 * off the sum, and counts() hands out the same figures by name. Emptying and refilling a slot
 * takes several separate steps, so ticks must come from one queue at a time.
 */
#include "extension/core/StreamStatistics.h"

#include <algorithm>
#include <array>

#include "platform/cm/HostClock.h"

namespace holvane {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr int64_t nanosecondsPerSecond = 1'000'000'000;

// The buckets' upper edges, worked out once: a tick only searches them.
constexpr auto ceilings = [] {
    // 2^(n/4) for n = 0..3.
    constexpr std::array<double, 4> quarterOctaves{1.0, 1.189207115002721, 1.414213562373095,
                                                   1.681792830507429};
    std::array<int64_t, StreamStatistics::latenessBuckets> edges{};
    for (std::size_t index = 0; index < edges.size(); ++index) {
        // Each group of four buckets doubles the edge. For index 5 that is 16,000 × 2 × 1.1892, or
        // 38,055 ns once rounded.
        const double edge = static_cast<double>(StreamStatistics::smallestBucket.count()) *
                            static_cast<double>(int64_t{1} << (index / 4)) *
                            quarterOctaves[index % 4];
        edges[index] = static_cast<int64_t>(edge + 0.5);
    }
    return edges;
}();

std::size_t bucketOf(std::chrono::nanoseconds lateness) {
    // Finds the first edge not below the lateness: 16,000 ns falls in bucket 0, 16,001 ns in
    // bucket 1. The search stops short of the last edge, so anything later than the others lands
    // in the last bucket and the index stays in range.
    const auto found = std::lower_bound(ceilings.begin(), ceilings.end() - 1, lateness.count());
    return static_cast<std::size_t>(found - ceilings.begin());
}

}  // namespace

std::chrono::nanoseconds StreamStatistics::bucketCeiling(std::size_t index) {
    return std::chrono::nanoseconds{ceilings[std::min(index, latenessBuckets - 1)]};
}

void StreamStatistics::frameSent(bool repeat, bool discontinuity) {
    framesSent_.fetch_add(1, relaxed);
    if (repeat) {
        repeats_.fetch_add(1, relaxed);
    }
    if (discontinuity) {
        discontinuities_.fetch_add(1, relaxed);
    }
}

void StreamStatistics::cameraDropped() {
    cameraDrops_.fetch_add(1, relaxed);
}

void StreamStatistics::tickRan(std::chrono::nanoseconds lateness, std::chrono::nanoseconds now) {
    // A negative second could not pick a proper slot, and -1 marks a slot never used.
    if (now.count() < 0) {
        return;
    }
    // A tick that ran early counts as on time.
    lateness = std::max(lateness, std::chrono::nanoseconds{0});
    const int64_t number = now.count() / nanosecondsPerSecond;
    // Second 125 goes to slot 5, which second 65 used before it.
    Second& second = ring_[static_cast<std::size_t>(number) % seconds];
    if (second.number.load(relaxed) != number) {
        for (auto& bucket : second.buckets) {
            bucket.store(0, relaxed);
        }
        second.maxNs.store(0, relaxed);
        second.number.store(number, relaxed);
    }
    second.buckets[bucketOf(lateness)].fetch_add(1, relaxed);
    // A plain load and store is enough for the maximum while only one queue writes.
    if (lateness.count() > second.maxNs.load(relaxed)) {
        second.maxNs.store(lateness.count(), relaxed);
    }
}

StreamStatistics::Snapshot StreamStatistics::snapshot(std::chrono::nanoseconds now) const {
    Snapshot counts;
    counts.framesSent = framesSent_.load(relaxed);
    counts.repeats = repeats_.load(relaxed);
    counts.cameraDrops = cameraDrops_.load(relaxed);
    counts.discontinuities = discontinuities_.load(relaxed);

    const int64_t current = now.count() / nanosecondsPerSecond;
    std::array<uint64_t, latenessBuckets> totals{};
    int64_t maxNs = 0;
    for (const auto& second : ring_) {
        const int64_t number = second.number.load(relaxed);
        // Skips unused slots, seconds after `now` and those 60 or more back. At second 125,
        // seconds 66 to 125 count.
        if (number < 0 || number > current || current - number >= static_cast<int64_t>(seconds)) {
            continue;
        }
        for (std::size_t index = 0; index < latenessBuckets; ++index) {
            const uint64_t ticks = second.buckets[index].load(relaxed);
            totals[index] += ticks;
            counts.ticks += ticks;
        }
        maxNs = std::max(maxNs, second.maxNs.load(relaxed));
    }
    if (counts.ticks == 0) {
        return counts;
    }
    // Adding 999 rounds the share up to a whole tick: of 10 ticks, the median needs 5 and the 99th
    // percentile all 10.
    auto percentile = [&](uint64_t perThousand) {
        // The smallest bucket at or below which that share of the ticks lies.
        const uint64_t wanted = (counts.ticks * perThousand + 999) / 1000;
        uint64_t seen = 0;
        for (std::size_t index = 0; index < latenessBuckets; ++index) {
            seen += totals[index];
            if (seen >= wanted) {
                // A bucket's edge can lie above every lateness seen. A single tick 17,000 ns late
                // sits in the bucket that ends at 19,027, and the maximum brings the answer back
                // to 17,000.
                return std::min(bucketCeiling(index), std::chrono::nanoseconds{maxNs});
            }
        }
        return std::chrono::nanoseconds{maxNs};
    };
    counts.lateP50 = percentile(500);
    counts.lateP99 = percentile(990);
    counts.lateMax = std::chrono::nanoseconds{maxNs};
    return counts;
}

StreamStatistics::Counts StreamStatistics::counts() const {
    const auto now = snapshot(std::chrono::nanoseconds{cm::HostClock::current().value});
    return {{"framesSent", now.framesSent},
            {"repeats", now.repeats},
            {"cameraDrops", now.cameraDrops},
            {"discontinuities", now.discontinuities},
            {"ticks", now.ticks},
            {"tickLatenessP50Ns", static_cast<uint64_t>(now.lateP50.count())},
            {"tickLatenessP99Ns", static_cast<uint64_t>(now.lateP99.count())},
            {"tickLatenessMaxNs", static_cast<uint64_t>(now.lateMax.count())}};
}

}  // namespace holvane
