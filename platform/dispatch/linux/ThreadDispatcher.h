#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatcher.h"
#include "platform/dispatch/Mutex.h"

namespace dispatch {

class ThreadQueue;
class WorkLoop;

// The real dispatcher: every queue it makes is a serial queue with a worker thread of its own,
// deadlines are on CLOCK_MONOTONIC, and the main queue runs on whichever thread calls runMain()
// (the process entry's main run loop). Destroying it drops all waiting work, waits for the
// items that are running and ends every worker; queues that outlive it drop what is posted to
// them. Destroy it after runMain() has returned.
//
// A user-initiated or user-interactive queue's thread (the extension has one: the capture queue)
// asks for raised scheduling priority (see ThreadPriority.h); when none is granted it says so
// once, in one line handed to `log`, and runs on as it is. No other queue's thread changes its
// scheduling.
class ThreadDispatcher final : public Dispatcher {
  public:
    using Log = std::function<void(const std::string& line)>;

    // The log line goes to standard error unless a log is given.
    explicit ThreadDispatcher(Log log = {});
    ~ThreadDispatcher() override;
    ThreadDispatcher(const ThreadDispatcher&) = delete;
    ThreadDispatcher& operator=(const ThreadDispatcher&) = delete;

    std::shared_ptr<Queue> mainQueue() override;
    std::shared_ptr<Queue> makeQueue(std::string label, QualityOfService qos) override;
    Time now() const override;

    // Runs the main queue's work on the calling thread until stopMain(); work posted to the main
    // queue before waits for it. Returns at once when stopMain() came first.
    void runMain();
    // Makes runMain() return after the item it runs; callable from any thread, main work too.
    void stopMain();

  private:
    struct Worker {
        std::shared_ptr<WorkLoop> loop;
        std::thread thread;
    };
    // With mutex_ held: joins the workers of released queues that have run out of work.
    void reapFinished() HOLVANE_REQUIRES(mutex_);

    // Shared with the worker threads, which may start after the dispatcher is gone.
    struct PriorityNotice {
        Log log;
        std::atomic<bool> said{false};
    };

    const std::shared_ptr<PriorityNotice> priorityNotice_;
    const std::shared_ptr<WorkLoop> mainLoop_;
    const std::shared_ptr<ThreadQueue> main_;
    Mutex mutex_;
    std::vector<Worker> workers_ HOLVANE_GUARDED_BY(mutex_);
    bool closed_ HOLVANE_GUARDED_BY(mutex_) = false;
};

}  // namespace dispatch
