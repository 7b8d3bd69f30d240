#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace cmio {

// Notices when the node's buffer pool has lost buffers for good rather than for a moment. A
// consumer that dies while it holds a buffer never gives it back (PipeWire 0.3.65, driver
// streams), so each such death leaves the pool one buffer smaller until no tick finds one.
//
// The pool has lost buffers when one that was away as a consumer left is still away after every
// buffer in the pool could have come round again since that departure (the pool hands them out in
// turn; each buffer keeps the first departure it was away for, so consumers that die faster than
// the pool comes round do not push the judgement back for good). Such a buffer is given back to
// the pool where the giver can (it clears what the dead consumer's hold left on it); those it
// cannot are lost, and the pool is to be made anew once more than a quarter of it is. Should
// that be missed, it is starved when every tick has found no free buffer for the dry limit, or
// when a tick finds none while a buffer has been away longer than the held limit, far longer than
// any live consumer keeps one. Times are CLOCK_MONOTONIC nanoseconds of the ticks; used on the
// loop's thread only.
class StarvationWatch {
  public:
    struct Limits {
        uint64_t dryNs = 250'000'000;
        uint64_t heldNs = 2'000'000'000;
        // How long a pool made anew may stay dry before the node itself must be made anew.
        uint64_t retryNs = 1'000'000'000;
    };
    // givenBack: buffers a leaver held were given back to the pool, which needs nothing more.
    // stillDry: the pool was made anew and still no tick finds a buffer.
    enum class Verdict { enough, givenBack, dry, bufferKept, takenByLeaver, stillDry };
    // Frees a buffer a dead consumer held for the pool again; false where it cannot.
    using GiveBack = std::function<bool(const void* buffer)>;
    // What healthy consumers needed so far: the figures the limits must stay above.
    struct Figures {
        uint64_t longestDryNs = 0;
        uint64_t longestHeldNs = 0;
    };

    StarvationWatch() = default;
    explicit StarvationWatch(Limits limits, GiveBack giveBack = {})
        : limits_(limits), giveBack_(std::move(giveBack)) {}

    // The pool's buffers come and go with each negotiation.
    void added(const void* buffer);
    void removed(const void* buffer);
    // A consumer's link went away, with whatever it held.
    void consumerLeft();
    // A tick took this buffer from the pool, or gave it to the consumers. Taking one may show
    // that a leaver's buffers were given back (givenBack), or that leavers took more than a
    // quarter of the pool (takenByLeaver), once.
    Verdict dequeued(const void* buffer, uint64_t now);
    void queued(const void* buffer, uint64_t now);
    // A tick found no free buffer. Starved (dry or bufferKept) is said once, and not again until
    // a tick found a buffer, lest a consumer that never gives one back keep the others
    // renegotiating; but a pool made anew that stays dry for the retry limit is stillDry, once.
    Verdict missed(uint64_t now);
    // How long the ticks have found no free buffer, 0 while they find one.
    uint64_t missingFor(uint64_t now) const;
    // The buffers of the pool now.
    std::size_t poolSize() const { return pool_.size(); }
    // The longest any buffer now away has been away.
    uint64_t longestAway(uint64_t now) const;
    // The pool is being made anew: what was away will not come back.
    void renewed(uint64_t now);
    // The figures so far, which start again from here.
    Figures takeFigures() { return std::exchange(figures_, {}); }

  private:
    // One buffer of the pool. The pool is a handful of buffers, fixed between negotiations, so
    // a tick only rewrites its entry and never allocates.
    struct Buffer {
        const void* buffer = nullptr;
        // When it was queued, while it is away.
        std::optional<uint64_t> awaySince;
        // The counts when a consumer left while it was away, until it is seen again.
        std::optional<std::pair<std::size_t, std::size_t>> suspectSince;
        // Judged taken by a leaver, until it is seen again.
        bool lost = false;
    };

    Buffer* find(const void* buffer);
    Verdict leaverCheck();

    Limits limits_;
    GiveBack giveBack_;
    std::vector<Buffer> pool_;
    // The dequeues and ticks so far, which a suspect buffer's wait is measured on.
    std::size_t dequeues_ = 0;
    std::size_t ticks_ = 0;
    std::optional<uint64_t> missingSince_;
    bool reported_ = false;
    std::optional<uint64_t> renewedAt_;
    Figures figures_;
};

}  // namespace cmio
