#include "platform/cmio/linux/StarvationWatch.h"

#include <algorithm>

namespace cmio {

namespace {

uint64_t since(uint64_t then, uint64_t now) {
    return now >= then ? now - then : 0;
}

}  // namespace

StarvationWatch::Buffer* StarvationWatch::find(const void* buffer) {
    const auto found = std::find_if(pool_.begin(), pool_.end(),
                                    [&](const Buffer& entry) { return entry.buffer == buffer; });
    return found == pool_.end() ? nullptr : &*found;
}

void StarvationWatch::added(const void* buffer) {
    if (auto* entry = find(buffer)) {
        entry->awaySince.reset();
        return;
    }
    pool_.push_back(Buffer{buffer, std::nullopt, std::nullopt, false});
}

void StarvationWatch::removed(const void* buffer) {
    std::erase_if(pool_, [&](const Buffer& entry) { return entry.buffer == buffer; });
}

void StarvationWatch::consumerLeft() {
    for (auto& entry : pool_) {
        if (entry.awaySince && !entry.suspectSince && !entry.lost) {
            entry.suspectSince = std::pair{dequeues_, ticks_};
        }
    }
}

StarvationWatch::Verdict StarvationWatch::leaverCheck() {
    ++ticks_;
    // Every free buffer comes round within one pool's worth of dequeues, and one a live consumer
    // holds within a few frames; a tick that finds none means every buffer is away, so counting
    // ticks ends the wait when the pool is dry.
    const std::size_t slack = 4;
    const std::size_t poolSize = pool_.size();
    std::size_t lost = 0;
    bool givenBack = false;
    for (auto& entry : pool_) {
        if (entry.suspectSince &&
            (dequeues_ - entry.suspectSince->first > poolSize + slack ||
             ticks_ - entry.suspectSince->second > 2 * poolSize + 2 * slack)) {
            entry.suspectSince.reset();
            if (giveBack_ && giveBack_(entry.buffer)) {
                // Free again, as if it had come back.
                entry.awaySince.reset();
                givenBack = true;
                continue;
            }
            entry.lost = true;
        }
        lost += entry.lost ? 1 : 0;
    }
    // A renegotiation costs every consumer frames, so the pool is made anew once more than a
    // quarter of it is lost, not for each buffer: the rest still serve every consumer, each
    // frame going to all of them in one buffer, with room for slow ones on a loaded machine.
    if (lost == 0 || lost * 4 <= poolSize) {
        return givenBack ? Verdict::givenBack : Verdict::enough;
    }
    for (auto& entry : pool_) {
        entry.suspectSince.reset();
        entry.lost = false;
    }
    return Verdict::takenByLeaver;
}

StarvationWatch::Verdict StarvationWatch::dequeued(const void* buffer, uint64_t now) {
    ++dequeues_;
    if (auto* entry = find(buffer)) {
        entry->suspectSince.reset();
        entry->lost = false;
        if (entry->awaySince) {
            figures_.longestHeldNs =
                std::max(figures_.longestHeldNs, since(*entry->awaySince, now));
            entry->awaySince.reset();
        }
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
    if (auto* entry = find(buffer)) {
        entry->awaySince = now;
    }
}

StarvationWatch::Verdict StarvationWatch::missed(uint64_t now) {
    if (!missingSince_) {
        missingSince_ = now;
    }
    Verdict verdict = leaverCheck();
    if (verdict == Verdict::givenBack) {
        return verdict;  // the next tick finds it
    }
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
    for (const auto& entry : pool_) {
        if (entry.awaySince) {
            longest = std::max(longest, since(*entry.awaySince, now));
        }
    }
    return longest;
}

void StarvationWatch::renewed(uint64_t now) {
    renewedAt_ = now;
    for (auto& entry : pool_) {
        entry.awaySince.reset();
        entry.suspectSince.reset();
        entry.lost = false;
    }
    missingSince_.reset();
}

}  // namespace cmio
