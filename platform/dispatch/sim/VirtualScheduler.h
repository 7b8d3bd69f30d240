#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/dispatch/Dispatcher.h"
#include "platform/dispatch/Mutex.h"

namespace dispatch {

class VirtualQueue;
class VirtualTimerSource;

// A dispatcher on virtual time for tests: every queue it makes, the main queue included, runs on
// the thread of the test, and time moves only when the test says so. Work runs in one fixed
// order across all queues: by due time, then by the order in which it was posted (a timer firing
// is posted when the timer is armed for that deadline). Because one item runs at a time, every
// queue is trivially serial. Delayed work never runs before its deadline; advance() moves the
// clock to each item's due time before running it.
//
// Meant for one thread; posting from another thread is safe, but running is not.
class VirtualScheduler final : public Dispatcher,
                               public std::enable_shared_from_this<VirtualScheduler> {
    struct Token {};

  public:
    static std::shared_ptr<VirtualScheduler> make(Time origin = Time{0});
    VirtualScheduler(Token, Time origin);
    ~VirtualScheduler() override;
    VirtualScheduler(const VirtualScheduler&) = delete;
    VirtualScheduler& operator=(const VirtualScheduler&) = delete;

    std::shared_ptr<Queue> mainQueue() override;
    std::shared_ptr<Queue> makeQueue(std::string label, QualityOfService qos) override;
    Time now() const override HOLVANE_EXCLUDES(mutex_);

    // Runs every item due up to now + duration (including items that they post within that
    // span), moving the clock to each item's due time in turn, and leaves the clock at
    // now + duration. A negative duration counts as zero.
    void advance(std::chrono::nanoseconds duration);
    // advance() to an absolute time; a time in the past only runs what is already due.
    void advanceTo(Time deadline);
    // Runs everything due now, including what due items post for now, without moving the clock.
    void runUntilIdle();
    // Work items and armed timer firings waiting, due or not.
    std::size_t pendingCount() const;
    // When the earliest waiting item is due, if any waits.
    std::optional<Time> nextDueTime() const;
    // Drops every waiting item without running it (a fixture does this before it uninstalls the
    // environment, so that releasing the items' captures still finds the services).
    void discardPending();

    // How late each timer firing lands after its deadline, asked anew for every firing (default
    // none). Negative answers count as zero. Models timer jitter up to and beyond the leeway.
    void setTimerLateness(std::function<std::chrono::nanoseconds()> lateness);

  private:
    friend class VirtualQueue;
    friend class VirtualTimerSource;

    struct Key {
        Time due;
        uint64_t sequence;
        auto operator<=>(const Key&) const = default;
    };
    struct Item {
        std::shared_ptr<VirtualQueue> queue;
        Work work;
    };

    // Each takes mutex_.
    Key post(std::shared_ptr<VirtualQueue> queue, Time due, Work work) HOLVANE_EXCLUDES(mutex_);
    void withdraw(const Key& key) HOLVANE_EXCLUDES(mutex_);
    std::chrono::nanoseconds nextTimerLateness() HOLVANE_EXCLUDES(mutex_);
    bool isRunning(const VirtualQueue& queue) const HOLVANE_EXCLUDES(mutex_);
    bool isIdleOnOwnThread() const HOLVANE_EXCLUDES(mutex_);
    // Runs the earliest item due at or before limit; false when there is none.
    bool runNext(Time limit) HOLVANE_EXCLUDES(mutex_);
    void enterRun(const char* operation) HOLVANE_EXCLUDES(mutex_);

    const std::thread::id thread_;
    mutable Mutex mutex_;
    Time now_ HOLVANE_GUARDED_BY(mutex_);
    uint64_t nextSequence_ HOLVANE_GUARDED_BY(mutex_) = 0;
    std::map<Key, Item> pending_ HOLVANE_GUARDED_BY(mutex_);
    // Set once by make(), before the scheduler is shared.
    std::shared_ptr<VirtualQueue> main_;
    std::function<std::chrono::nanoseconds()> lateness_ HOLVANE_GUARDED_BY(mutex_);
    const VirtualQueue* running_ HOLVANE_GUARDED_BY(mutex_) = nullptr;
    bool inRun_ HOLVANE_GUARDED_BY(mutex_) = false;
};

}  // namespace dispatch
