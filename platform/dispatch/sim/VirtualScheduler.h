#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/dispatch/Dispatcher.h"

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
    Time now() const override;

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

    Key post(std::shared_ptr<VirtualQueue> queue, Time due, Work work);
    void withdraw(const Key& key);
    std::chrono::nanoseconds nextTimerLateness();
    bool isRunning(const VirtualQueue& queue) const;
    bool isIdleOnOwnThread() const;
    // Runs the earliest item due at or before limit; false when there is none.
    bool runNext(Time limit);
    void enterRun(const char* operation);

    const std::thread::id thread_;
    mutable std::mutex mutex_;
    Time now_;
    uint64_t nextSequence_ = 0;
    std::map<Key, Item> pending_;
    std::shared_ptr<VirtualQueue> main_;
    std::function<std::chrono::nanoseconds()> lateness_;
    const VirtualQueue* running_ = nullptr;
    bool inRun_ = false;
};

}  // namespace dispatch
