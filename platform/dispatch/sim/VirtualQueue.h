#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"

namespace dispatch {

class VirtualScheduler;

// A serial queue of a VirtualScheduler. Its work runs when the test moves the scheduler's time;
// it is current while one of its items runs, and the main queue is also current on the test's
// thread while no other queue's item runs (the test body plays the main thread).
class VirtualQueue final : public Queue, public std::enable_shared_from_this<VirtualQueue> {
  public:
    VirtualQueue(std::weak_ptr<VirtualScheduler> scheduler, std::string label, bool isMain);

    const std::string& label() const override { return label_; }
    void async(Work work) override;
    // A deadline in the past is taken as now, so the queue's order of posting holds.
    void asyncAfter(Time deadline, Work work) override;
    std::shared_ptr<TimerSource> makeTimer(bool strict) override;
    bool isCurrent() const override;

  private:
    const std::weak_ptr<VirtualScheduler> scheduler_;
    const std::string label_;
    const bool isMain_;
};

}  // namespace dispatch
