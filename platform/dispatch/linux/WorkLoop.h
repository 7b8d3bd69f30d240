#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"

namespace dispatch {

// The work list behind one real serial queue, drained by one thread at a time: items run in
// order of due time, then of posting, each only once the monotonic clock has reached its due
// time. The thread that calls run() is the queue's thread until run() returns.
//
// Timer firings wait beside posted work in a list of their own, one entry per armed timer that
// is moved in and out rather than made anew, so that a repeating timer re-arms without
// allocating. The thread is woken only when new work falls due before the time it sleeps until,
// and each timed sleep asks the kernel for the timer slack of what it waits for.
class WorkLoop {
  public:
    using Key = std::pair<Time, uint64_t>;

    // What a timer gives the loop to fire; fire() runs on the loop's thread as one of its items.
    class Timed {
      public:
        virtual ~Timed() = default;
        // generation is the one given to arm(), deadline the time the firing was due.
        virtual void fire(uint64_t generation, Time deadline) = 0;
    };

    // Adds work due at `due` (on the monotonic clock). Nothing when the loop has shut down: the
    // work is then dropped, and released on the calling thread.
    std::optional<Key> post(Time due, Work work);
    // Takes waiting work back out and hands it to the caller, who releases it where that is
    // safe; empty when it has already started or was never there.
    Work withdraw(const Key& key);

    // Arms timer to fire once at due, in the order of posting among work due at the same time;
    // slack is how late the kernel may wake the thread for it (zero: the thread's default). A
    // timer has at most one entry: the caller disarms before it arms again. False when the loop
    // has shut down.
    bool arm(std::shared_ptr<Timed> timer, uint64_t generation, Time due,
             std::chrono::nanoseconds slack);
    // Takes the timer's waiting entry back out and hands the timer back for the caller to release
    // where that is safe; null when the firing has already started or nothing was armed.
    std::shared_ptr<Timed> disarm(const Timed& timer);

    // Runs work as it falls due. Returns after shutdown(), after requestReturn(), or once the
    // loop has been released and has nothing left to run.
    void run();
    // Makes the present or next run() return after the item it runs; any thread.
    void requestReturn();
    // The queue's last holder let go: what was posted still runs, then run() returns.
    void release();
    // Drops every waiting item, refuses new ones and makes run() return after its current item.
    void shutdown();
    bool hasFinished() const;

    // True on the thread that runs one of this loop's items, while it runs.
    bool isCurrent() const { return runningOn_.load() == std::this_thread::get_id(); }
    // True while none of its items runs on any thread.
    bool isIdle() const { return runningOn_.load() == std::thread::id{}; }

  private:
    struct Armed {
        Key key;
        std::shared_ptr<Timed> timer;
        uint64_t generation = 0;
        std::chrono::nanoseconds slack{0};
    };
    // The next thing to run once it is due: posted work, or a timer's firing.
    struct Next {
        Key key;
        std::chrono::nanoseconds slack{0};
        bool isTimer = false;
    };

    // All with mutex_ held.
    std::optional<Next> earliestLocked() const HOLVANE_REQUIRES(mutex_);
    bool hasWorkLocked() const HOLVANE_REQUIRES(mutex_) {
        return !pending_.empty() || !timers_.empty();
    }
    // Whether work newly due at `due` must wake the thread: it sleeps and would sleep past it.
    bool mustWakeLocked(Time due) HOLVANE_REQUIRES(mutex_);

    mutable Mutex mutex_;
    // Waits on mutex_ itself, so that the analysis sees the lock held across the wait.
    std::condition_variable_any wake_;
    std::map<Key, Work> pending_ HOLVANE_GUARDED_BY(mutex_);
    std::vector<Armed> timers_ HOLVANE_GUARDED_BY(mutex_);
    uint64_t nextSequence_ HOLVANE_GUARDED_BY(mutex_) = 0;
    std::optional<Time> sleepsUntil_
        HOLVANE_GUARDED_BY(mutex_);  // Time::max() while it waits for any work
    bool shutDown_ HOLVANE_GUARDED_BY(mutex_) = false;
    bool released_ HOLVANE_GUARDED_BY(mutex_) = false;
    bool returnRequested_ HOLVANE_GUARDED_BY(mutex_) = false;
    bool finished_ HOLVANE_GUARDED_BY(mutex_) = false;
    std::atomic<std::thread::id> runningOn_{};
};

}  // namespace dispatch
