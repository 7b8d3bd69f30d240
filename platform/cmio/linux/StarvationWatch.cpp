#include "platform/cmio/linux/StarvationWatch.h"

#include <algorithm>

namespace cmio {

namespace {

uint64_t since(uint64_t then, uint64_t now) {
    return now >= then ? now - then : 0;
}

}  // namespace

void StarvationWatch::added(const void* buffer) {
    away_.erase(buffer);
    ++poolSize_;
}

void StarvationWatch::removed(const void* buffer) {
    away_.erase(buffer);
    suspects_.erase(buffer);
    poolSize_ = poolSize_ > 0 ? poolSize_ - 1 : 0;
}

void StarvationWatch::consumerLeft() {
    for (const auto& [buffer, since] : away_) {
        suspects_.insert(buffer);
    }
    dequeuesSinceLeft_ = 0;
    ticksSinceLeft_ = 0;
}

StarvationWatch::Verdict StarvationWatch::leaverCheck() {
    if (suspects_.empty()) {
        return Verdict::enough;
    }
    ++ticksSinceLeft_;
    // Every free buffer comes round within one pool's worth of dequeues, and one a live consumer
    // holds within a few frames; a tick that finds none means every buffer is away, so counting
    // ticks ends the wait when the pool is dry.
    const std::size_t slack = 4;
    if (dequeuesSinceLeft_ <= poolSize_ + slack && ticksSinceLeft_ <= 2 * poolSize_ + 2 * slack) {
        return Verdict::enough;
    }
    suspects_.clear();
    return Verdict::takenByLeaver;
}

StarvationWatch::Verdict StarvationWatch::dequeued(const void* buffer, uint64_t now) {
    suspects_.erase(buffer);
    ++dequeuesSinceLeft_;
    if (auto found = away_.find(buffer); found != away_.end()) {
        figures_.longestHeldNs = std::max(figures_.longestHeldNs, since(found->second, now));
        away_.erase(found);
    }
    if (missingSince_ && !reported_) {
        figures_.longestDryNs = std::max(figures_.longestDryNs, since(*missingSince_, now));
    }
    missingSince_.reset();
    reported_ = false;
    renewedAt_.reset();
    return leaverCheck();
}

void StarvationWatch::queued(const void* buffer, uint64_t now) {
    away_[buffer] = now;
}

StarvationWatch::Verdict StarvationWatch::missed(uint64_t now) {
    if (!missingSince_) {
        missingSince_ = now;
    }
    Verdict verdict = leaverCheck();
    if (reported_) {
        if (renewedAt_ && since(*renewedAt_, now) >= limits_.retryNs) {
            renewedAt_.reset();
            return Verdict::stillDry;
        }
        return Verdict::enough;
    }
    if (verdict == Verdict::enough && since(*missingSince_, now) >= limits_.dryNs) {
        verdict = Verdict::dry;
    }
    if (verdict == Verdict::enough && longestAway(now) >= limits_.heldNs) {
        verdict = Verdict::bufferKept;
    }
    reported_ = verdict != Verdict::enough;
    return verdict;
}

uint64_t StarvationWatch::missingFor(uint64_t now) const {
    return missingSince_ ? since(*missingSince_, now) : 0;
}

uint64_t StarvationWatch::longestAway(uint64_t now) const {
    uint64_t longest = 0;
    for (const auto& [buffer, queuedAt] : away_) {
        longest = std::max(longest, since(queuedAt, now));
    }
    return longest;
}

void StarvationWatch::renewed(uint64_t now) {
    renewedAt_ = now;
    away_.clear();
    suspects_.clear();
    missingSince_.reset();
}

}  // namespace cmio
