#include "platform/dispatch/linux/WorkLoop.h"

#include <chrono>

#include "platform/dispatch/linux/MonotonicTime.h"

namespace dispatch {

std::optional<WorkLoop::Key> WorkLoop::post(Time due, Work work) {
    {
        std::lock_guard lock(mutex_);
        if (!shutDown_) {
            Key key{due, nextSequence_++};
            pending_.emplace(key, std::move(work));
            wake_.notify_one();
            return key;
        }
    }
    return std::nullopt;
}

Work WorkLoop::withdraw(const Key& key) {
    Work withdrawn;
    std::lock_guard lock(mutex_);
    auto found = pending_.find(key);
    if (found != pending_.end()) {
        withdrawn = std::move(found->second);
        pending_.erase(found);
        wake_.notify_one();
    }
    return withdrawn;
}

void WorkLoop::run() {
    for (;;) {
        Work work;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (shutDown_ || returnRequested_ || (released_ && pending_.empty())) {
                    returnRequested_ = false;
                    finished_ = shutDown_ || released_;
                    return;
                }
                if (pending_.empty()) {
                    wake_.wait(lock);
                    continue;
                }
                const Time due = pending_.begin()->first.first;
                // Checked against the clock itself: a wait may end early or spuriously, and
                // work must never run before it is due.
                if (monotonicNow() >= due) {
                    work = std::move(pending_.begin()->second);
                    pending_.erase(pending_.begin());
                    break;
                }
                // steady_clock counts CLOCK_MONOTONIC from the same origin.
                wake_.wait_until(lock, std::chrono::steady_clock::time_point(due));
            }
        }
        runningOn_.store(std::this_thread::get_id());
        work();
        runningOn_.store(std::thread::id{});
    }
}

void WorkLoop::requestReturn() {
    std::lock_guard lock(mutex_);
    returnRequested_ = true;
    wake_.notify_all();
}

void WorkLoop::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_.notify_all();
}

void WorkLoop::shutdown() {
    std::map<Key, Work> dropped;
    {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        dropped.swap(pending_);
        wake_.notify_all();
    }
}

bool WorkLoop::hasFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

}  // namespace dispatch
