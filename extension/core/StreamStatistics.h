#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/cmio/StreamCounters.h"

namespace holvane {

// What one stream's frame path has done: frames sent, how many of them repeated the frame before,
// the camera's drops (a frame it sent damaged or marked bad, one arriving while the last was
// still being handled, a gap in its frame numbers: each as the capture reports it, once),
// discontinuities, and how late the pacing ticks ran over the last minute. The capture queue
// counts, any queue reads: every count is a relaxed atomic, so the frame path pays no lock and no
// allocation for them. A reader may see one count a frame ahead of another; each count on its own
// is exact.
class StreamStatistics final : public cmio::StreamCounters {
  public:
    struct Snapshot {
        uint64_t framesSent = 0;
        uint64_t repeats = 0;
        uint64_t cameraDrops = 0;
        uint64_t discontinuities = 0;
        // Tick lateness over the last minute, from the ticks counted there; zero without any.
        uint64_t ticks = 0;
        std::chrono::nanoseconds lateP50{0};
        std::chrono::nanoseconds lateP99{0};
        std::chrono::nanoseconds lateMax{0};
        bool operator==(const Snapshot&) const = default;
    };

    // Lateness is measured in buckets a quarter of an octave wide from 16 µs up, so a percentile
    // is the upper edge of its bucket: at most 19 % above the true value.
    static constexpr std::size_t latenessBuckets = 64;
    static constexpr std::chrono::nanoseconds smallestBucket{16'000};

    void frameSent(bool repeat, bool discontinuity);
    void cameraDropped();
    // A pacing tick that ran `lateness` after its time, at `now` on the host clock.
    void tickRan(std::chrono::nanoseconds lateness, std::chrono::nanoseconds now);

    // The counts, with the lateness of the minute before `now`.
    Snapshot snapshot(std::chrono::nanoseconds now) const;
    // The same at the host clock's now, by name, for the camera service to show: framesSent,
    // repeats, cameraDrops, discontinuities, ticks (in the last minute), and tickLatenessP50Ns,
    // tickLatenessP99Ns and tickLatenessMaxNs.
    Counts counts() const override;

    // The upper edge of lateness bucket `index`.
    static std::chrono::nanoseconds bucketCeiling(std::size_t index);

  private:
    // One second of ticks; 60 of them in a ring make the last minute. A second's slot is cleared
    // when the ring comes round to it again.
    struct Second {
        std::atomic<int64_t> number{-1};
        std::atomic<int64_t> maxNs{0};
        std::array<std::atomic<uint32_t>, latenessBuckets> buckets{};
    };
    static constexpr std::size_t seconds = 60;

    std::atomic<uint64_t> framesSent_{0};
    std::atomic<uint64_t> repeats_{0};
    std::atomic<uint64_t> cameraDrops_{0};
    std::atomic<uint64_t> discontinuities_{0};
    std::array<Second, seconds> ring_{};
};

}  // namespace holvane
