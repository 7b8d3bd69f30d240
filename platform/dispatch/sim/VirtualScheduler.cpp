/*
 * Keeps work items in a map ordered by due time and then by posting number, and runs them one at a
 * time while moving a simulated clock. post adds an item and withdraw takes one out; advanceTo and
 * runUntilIdle claim the run through enterRun and then call runNext until nothing more is due.
 * mutex_ guards the shared state but is free while an item's work runs, so that work can post,
 * withdraw or read the clock.
 */
#include "platform/dispatch/sim/VirtualScheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/dispatch/sim/VirtualQueue.h"

namespace dispatch {

std::shared_ptr<VirtualScheduler> VirtualScheduler::make(Time origin) {
    auto scheduler = std::make_shared<VirtualScheduler>(Token{}, origin);
    // The main queue needs a pointer to its scheduler, which exists only once a shared_ptr owns
    // the scheduler, so the constructor could not make it.
    scheduler->main_ = std::make_shared<VirtualQueue>(scheduler, "main", true);
    return scheduler;
}

VirtualScheduler::VirtualScheduler(Token, Time origin)
    : thread_(std::this_thread::get_id()), now_(origin) {}

VirtualScheduler::~VirtualScheduler() {
    // The items' captures are released outside the lock: their destructors may post.
    std::map<Key, Item> pending;
    {
        MutexLock lock(mutex_);
        pending.swap(pending_);
    }
}

std::shared_ptr<Queue> VirtualScheduler::mainQueue() {
    return main_;
}

std::shared_ptr<Queue> VirtualScheduler::makeQueue(std::string label, QualityOfService) {
    // The quality of service plays no part: order comes from due time and posting number alone.
    return std::make_shared<VirtualQueue>(weak_from_this(), std::move(label), false);
}

Time VirtualScheduler::now() const {
    MutexLock lock(mutex_);
    return now_;
}

void VirtualScheduler::advance(std::chrono::nanoseconds duration) {
    advanceTo(now() + std::max(duration, std::chrono::nanoseconds{0}));
}

void VirtualScheduler::advanceTo(Time deadline) {
    enterRun("advance");
    // Each pass looks at the map afresh, so work posted on the way is included. Advancing from 0
    // to 10 with an item at 4 that posts another for 7, the clock reads 4, then 7, and ends at 10.
    while (runNext(deadline)) {
    }
    MutexLock lock(mutex_);
    // A deadline in the past must not turn the clock back: at 10, advanceTo(6) stays at 10.
    now_ = std::max(now_, deadline);
    inRun_ = false;
}

void VirtualScheduler::runUntilIdle() {
    enterRun("runUntilIdle");
    // Since post never files an item before now_, running what is due now leaves the clock where
    // it is.
    while (runNext(now())) {
    }
    MutexLock lock(mutex_);
    inRun_ = false;
}

std::size_t VirtualScheduler::pendingCount() const {
    MutexLock lock(mutex_);
    return pending_.size();
}

std::optional<Time> VirtualScheduler::nextDueTime() const {
    MutexLock lock(mutex_);
    if (pending_.empty()) {
        return std::nullopt;
    }
    return pending_.begin()->first.due;
}

void VirtualScheduler::discardPending() {
    // Releasing a capture may post again; keep going until nothing is left, outside the lock.
    for (;;) {
        // Destroyed at the end of each pass, when the inner scope has already given up mutex_.
        std::map<Key, Item> pending;
        {
            MutexLock lock(mutex_);
            if (pending_.empty()) {
                return;
            }
            pending.swap(pending_);
        }
    }
}

void VirtualScheduler::setTimerLateness(std::function<std::chrono::nanoseconds()> lateness) {
    MutexLock lock(mutex_);
    lateness_ = std::move(lateness);
}

VirtualScheduler::Key VirtualScheduler::post(std::shared_ptr<VirtualQueue> queue, Time due,
                                             Work work) {
    MutexLock lock(mutex_);
    // A due time in the past is raised to now, so it gains no lead over work already due. At 10,
    // posts for 3 and then for 10 both get due time 10 and run in posting order. The sequence
    // number also keeps every key distinct, so emplace cannot drop an item.
    Key key{std::max(due, now_), nextSequence_++};
    pending_.emplace(key, Item{std::move(queue), std::move(work)});
    return key;
}

void VirtualScheduler::withdraw(const Key& key) {
    // Outlives the lock, so that the captures of the withdrawn work are released with mutex_ free.
    Item item;
    {
        MutexLock lock(mutex_);
        auto found = pending_.find(key);
        // The item has already run or been discarded; withdrawing it again does nothing.
        if (found == pending_.end()) {
            return;
        }
        item = std::move(found->second);
        pending_.erase(found);
    }
}

std::chrono::nanoseconds VirtualScheduler::nextTimerLateness() {
    std::function<std::chrono::nanoseconds()> lateness;
    {
        MutexLock lock(mutex_);
        // Copied so that the callback runs without mutex_ and may itself call the scheduler.
        lateness = lateness_;
    }
    if (!lateness) {
        return std::chrono::nanoseconds{0};
    }
    return std::max(lateness(), std::chrono::nanoseconds{0});
}

bool VirtualScheduler::isRunning(const VirtualQueue& queue) const {
    MutexLock lock(mutex_);
    // The thread matters too: another thread asking while an item runs is not on that queue.
    return running_ == &queue && std::this_thread::get_id() == thread_;
}

bool VirtualScheduler::isIdleOnOwnThread() const {
    MutexLock lock(mutex_);
    return running_ == nullptr && std::this_thread::get_id() == thread_;
}

bool VirtualScheduler::runNext(Time limit) {
    // Declared out here so that the work and its captures are destroyed after running_ is cleared
    // and the lock released.
    Item item;
    {
        MutexLock lock(mutex_);
        if (pending_.empty() || pending_.begin()->first.due > limit) {
            return false;
        }
        auto first = pending_.begin();
        // Another thread may post between the last runNext of advanceTo and its final clock move,
        // leaving an item due before now_; the clock still must not go back.
        now_ = std::max(now_, first->first.due);
        item = std::move(first->second);
        pending_.erase(first);
        // A bare pointer is enough, as item holds the queue until this call ends.
        running_ = item.queue.get();
    }
    item.work();
    {
        MutexLock lock(mutex_);
        running_ = nullptr;
    }
    return true;
}

void VirtualScheduler::enterRun(const char* operation) {
    MutexLock lock(mutex_);
    if (inRun_ || std::this_thread::get_id() != thread_) {
        // Moving time from inside a work item, or from a foreign thread, would run work out of
        // the documented order; it is always a mistake in the test.
        std::fprintf(stderr,
                     "dispatch::VirtualScheduler::%s called from inside a work item or from "
                     "another thread\n",
                     operation);
        std::abort();
    }
    inRun_ = true;
}

}  // namespace dispatch
