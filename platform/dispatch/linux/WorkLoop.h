#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/dispatch/Queue.h"

namespace dispatch {

// The work list behind one real serial queue, drained by one thread at a time: items run in
// order of due time, then of posting, each only once the monotonic clock has reached its due
// time. The thread that calls run() is the queue's thread until run() returns.
class WorkLoop {
  public:
    using Key = std::pair<Time, uint64_t>;

    // Adds work due at `due` (on the monotonic clock). Nothing when the loop has shut down: the
    // work is then dropped, and released on the calling thread.
    std::optional<Key> post(Time due, Work work);
    // Takes waiting work back out and hands it to the caller, who releases it where that is
    // safe; empty when it has already started or was never there.
    Work withdraw(const Key& key);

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
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Key, Work> pending_;   // mutex_
    uint64_t nextSequence_ = 0;     // mutex_
    bool shutDown_ = false;         // mutex_
    bool released_ = false;         // mutex_
    bool returnRequested_ = false;  // mutex_
    bool finished_ = false;         // mutex_
    std::atomic<std::thread::id> runningOn_{};
};

}  // namespace dispatch
