#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/dispatch/Queue.h"

namespace dispatch {

class WorkLoop;

// A real serial queue: its work runs on one thread, the queue's own worker or, for the main
// queue, the thread that runs the main loop. When its last holder lets go, what was posted still
// runs and then the worker ends. The main queue is made on the process's main thread, and is
// current there whenever none of its items runs elsewhere, so that the process entry's setup
// before the main loop counts as main-queue work.
class ThreadQueue final : public Queue, public std::enable_shared_from_this<ThreadQueue> {
  public:
    ThreadQueue(std::shared_ptr<WorkLoop> loop, std::string label, bool isMain);
    ~ThreadQueue() override;
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    const std::string& label() const override { return label_; }
    void async(Work work) override;
    void asyncAfter(Time deadline, Work work) override;
    std::shared_ptr<TimerSource> makeTimer(bool strict) override;
    bool isCurrent() const override;

    const std::shared_ptr<WorkLoop>& loop() const { return loop_; }

  private:
    const std::shared_ptr<WorkLoop> loop_;
    const std::string label_;
    const bool isMain_;
    const std::thread::id madeOn_;
};

}  // namespace dispatch
